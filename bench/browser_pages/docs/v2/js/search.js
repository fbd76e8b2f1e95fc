// Counts how often the search script ran: a page that names it twice runs it twice.
window.searchRuns = (window.searchRuns || 0) + 1;
