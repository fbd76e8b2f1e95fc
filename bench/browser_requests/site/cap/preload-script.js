window.preloaded = 1;
