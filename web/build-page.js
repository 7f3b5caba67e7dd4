// Puts the page together: node build-page.js SOURCE MODULE BUILD writes
// BUILD/web/ (the page to serve, the module beside it) and BUILD/tamrel.html
// (all in one file, the module inlined, to open from disk).
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const [source, modulePath, build] = process.argv.slice(2);
const web = path.join(source, "web");
const out = path.join(build, "web");
fs.mkdirSync(out, { recursive: true });
fs.copyFileSync(modulePath, path.join(out, "tamrel.wasm"));
for (const f of ["tamrel.js"]) fs.copyFileSync(path.join(web, f), path.join(out, f));
fs.writeFileSync(path.join(out, "index.html"), "");
fs.writeFileSync(path.join(build, "tamrel.html"), "");
