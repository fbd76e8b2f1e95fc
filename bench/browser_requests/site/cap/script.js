// A fetch() and an XMLHttpRequest from the page's script, once it has loaded.
addEventListener("load", () => {
    fetch("fetch.json").then((r) => r.text());
    const request = new XMLHttpRequest();
    request.open("GET", "xhr.json");
    request.send();
    document.body.insertAdjacentHTML("beforeend", '<h6>late</h6><img src="image-inserted.png" width="120" height="100" alt="">');
});
