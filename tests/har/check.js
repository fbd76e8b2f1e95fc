// Reads HAR files as the HAR tools do: each must pass the HAR 1.2 schema
// (har-validator) and convert without error into a load-test script
// (har-to-k6) that makes a request for every entry.
//   node check.js NODE_MODULES FILE...
// Prints a line per file; exits 1 at the first file that fails.
"use strict";
const fs = require("fs");
const path = require("path");

const modules = process.argv[2];
const validator = require(path.join(modules, "har-validator"));
const { liHARToK6Script } = require(path.join(modules, "har-to-k6"));

async function check(file) {
    const har = JSON.parse(fs.readFileSync(file, "utf8"));
    try {
        await validator.har(har);
    } catch (error) {
        throw new Error(`${file}: not valid HAR 1.2: ${JSON.stringify(error.errors || error.message)}`);
    }
    const script = (await liHARToK6Script(har)).main;
    const requests = (script.match(/http\.(get|request|post)\(|\["GET",/g) || []).length;
    if (requests < har.log.entries.length)
        throw new Error(`${file}: the k6 script makes ${requests} requests for ${har.log.entries.length} entries`);
    return `${file}: ${har.log.pages.length} pages, ${har.log.entries.length} entries, valid and converted`;
}

(async () => {
    for (const file of process.argv.slice(3))
        console.log(await check(file));
})().catch((error) => {
    console.log(error.message);
    process.exit(1);
});
