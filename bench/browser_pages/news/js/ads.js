// The ad slot stays empty on this test page.
window.adSlots = [];
