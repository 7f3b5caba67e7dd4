// Puts the page together: node build-page.js SOURCE MODULE BUILD VERSION
// writes BUILD/web/ (the page to serve, the module beside it) and
// BUILD/tamrel.html (all in one file, the module inlined, to open from disk).
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");

const [source, modulePath, build, version] = process.argv.slice(2);
const web = path.join(source, "web");
const out = path.join(build, "web");
const modules = path.join(web, "node_modules");
// The Markdown preview's renderer, bundled as its authors build it.
const RENDERER = [
  path.join(modules, "markdown-it", "dist", "markdown-it.min.js"),
  path.join(modules, "markdown-it-footnote", "dist", "markdown-it-footnote.min.js"),
];
// The tables and the sample that the page offers without a file.
const BUNDLED = ["codevals", "codevals-utf8", "tags", "sample.txt"];
const OWN = ["app.js", "worker.js", "tamrel.js", "zip.js", "style.css"];

const read = (file) => fs.readFileSync(file, "utf8");

function bundledScript() {
  const files = Object.fromEntries(BUNDLED.map((n) => [n, fs.readFileSync(path.join(source, "examples", n)).toString("base64")]));
  return `// The bundled tables and sample, as base64.\nwindow.TAMREL_BUNDLED = ${JSON.stringify(files, null, 1)};\n`;
}

// Put in by functions: a replacement string would read the "$&" and "$'"
// in the scripts (markdown-it has them) as patterns.
function page(template, scripts, inlineScripts, inlineStyles) {
  return template
    .replace("@SCRIPTS@", () => scripts)
    .replace("@INLINE_SCRIPTS@", () => inlineScripts)
    .replace("@INLINE_STYLES@", () => inlineStyles)
    .replace("@VERSION@", () => version);
}

// Text that may stand inside a <script> element.
function scriptSafe(text) {
  return text.replace(/<\/(script)/gi, "<\\/$1");
}

function hash(text) {
  return `'sha256-${crypto.createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

const template = read(path.join(web, "index.html"));
const bundled = bundledScript();

// Served: every piece a file of its own.
fs.mkdirSync(out, { recursive: true });
fs.copyFileSync(modulePath, path.join(out, "tamrel.wasm"));
for (const f of OWN) fs.copyFileSync(path.join(web, f), path.join(out, f));
for (const f of RENDERER) fs.copyFileSync(f, path.join(out, path.basename(f)));
fs.writeFileSync(path.join(out, "bundled.js"), bundled);
const scripts = ["bundled.js", ...RENDERER.map((f) => path.basename(f)), "app.js"]
  .map((s) => `<script src="${s}"></script>`)
  .join("\n");
fs.writeFileSync(path.join(out, "index.html"), page(template, scripts, "", ""));

// One file: the scripts and the style inlined, the worker's source (with
// the module in base64) in an element that is not run, allowed by hash.
const wasm = fs.readFileSync(modulePath).toString("base64");
const workerSource = [
  `self.TAMREL_WASM = () => Uint8Array.from(atob("${wasm}"), (c) => c.charCodeAt(0));`,
  read(path.join(web, "tamrel.js")),
  read(path.join(web, "zip.js")),
  read(path.join(web, "worker.js")),
].join("\n");
const inline = [bundled, ...RENDERER.map(read), read(path.join(web, "app.js"))].map(scriptSafe);
const style = read(path.join(web, "style.css"));
const single = page(
  template.replace('<link rel="stylesheet" href="style.css">', `<style>${style}</style>`),
  [
    `<script type="text/plain" id="worker-source">${scriptSafe(workerSource)}</script>`,
    ...inline.map((s) => `<script>${s}</script>`),
  ].join("\n"),
  inline.map(hash).join(" "),
  hash(style),
);
fs.writeFileSync(path.join(build, "tamrel.html"), single);
