// Loads the zoomed photo ahead of the first click, so the zoom opens at once.
const zoom = new Image();
zoom.src = "img/pack-zoom.jpg";
document.querySelector(".main-photo").addEventListener("click", () => {
    document.querySelector(".main-photo").src = zoom.src;
});
