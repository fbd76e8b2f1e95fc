window.deferRan = 1;
