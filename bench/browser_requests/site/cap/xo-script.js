window.crossOriginRan = 1;
