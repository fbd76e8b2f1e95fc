"use strict";
// The fetch tables sort by the column whose heading is pressed: yen, bytes,
// kind, time and the rest; pressed again, the other way round. Each cell holds
// the value it sorts by in data-v, so the shown text may be formatted freely.
(function () {
    function value(row, column, numeric) {
        var text = row.cells[column].getAttribute("data-v") || "";
        return numeric ? parseFloat(text) : text;
    }

    function sortBy(table, heading) {
        var column = heading.cellIndex;
        var numeric = heading.getAttribute("data-type") === "number";
        var ascending = heading.getAttribute("aria-sort") !== "ascending";
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
            var x = value(a, column, numeric);
            var y = value(b, column, numeric);
            var order = x < y ? -1 : x > y ? 1 : 0;
            // Equal values keep the order the fetches were made in.
            if (order === 0)
                order = value(a, 0, true) - value(b, 0, true);
            return ascending ? order : -order;
        });
        rows.forEach(function (row) { body.appendChild(row); });
        Array.prototype.forEach.call(table.tHead.rows[0].cells, function (cell) {
            cell.removeAttribute("aria-sort");
        });
        heading.setAttribute("aria-sort", ascending ? "ascending" : "descending");
    }

    document.querySelectorAll("table.sortable").forEach(function (table) {
        table.querySelectorAll("thead th[data-type] button").forEach(function (button) {
            button.addEventListener("click", function () {
                sortBy(table, button.parentElement);
            });
        });
    });
})();
