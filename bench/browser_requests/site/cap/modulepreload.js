export const preloaded = 1;
