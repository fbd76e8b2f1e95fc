export function run(x) { return x; }
