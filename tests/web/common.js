// What the page's tests share: where things are, tamrel run natively, and
// the options and documents whose results are compared.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const SOURCE = path.resolve(__dirname, "../..");
const BUILD = process.env.TAMREL_BUILD || path.join(SOURCE, "build-web");
const TAMREL = process.env.TAMREL_BIN || path.join(BUILD, "tamrel");
const MODULE = path.join(BUILD, "web", "tamrel.wasm");
const EXAMPLES = path.join(SOURCE, "examples");
// The table's warning ends with the key wait, which the page has not.
const PRESS_ANY_KEY = "Press any key to continue\n";

// Why the tests can't run here, or null.
function missing(things) {
  for (const [what, file] of things) {
    if (!fs.existsSync(file)) return `needs ${what} (${file})`;
  }
  return null;
}

// Says why the tests are skipped, for ctest to see, and skips them.
function skipAll(t, why) {
  console.log(`web tests skipped: ${why}`);
  t.skip(why);
}

function tempDir(what) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tamrel-web-${what}-`));
}

// tamrel ARGS INFILE out.txt in a folder of its own: the result's bytes,
// the messages, the exit status.
function runNative(args, input, dir) {
  const inName = path.join(dir, "in.txt");
  fs.writeFileSync(inName, input);
  const out = path.join(dir, "out.txt");
  fs.rmSync(out, { force: true });
  const r = spawnSync(TAMREL, [...args, inName, "out.txt"], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
  return {
    status: r.status,
    result: fs.existsSync(out) ? fs.readFileSync(out) : null,
    messages: (r.stdout.toString() + r.stderr.toString()).split(PRESS_ANY_KEY).join(""),
  };
}

function example(name) {
  return fs.readFileSync(path.join(EXAMPLES, name));
}

// A document with what the examples lack: codes no table knows, decimal
// codes, bytes from 128 on, a table, a footnote, CR LF and LF lines.
const MIXED = Buffer.concat([
  Buffer.from("@HEAD = A <B>mixed<D> document<R>\r\n\r\n", "latin1"),
  Buffer.from("@BODY TEXT = Codes <ZZ> and <I*>styles<D>, <169>, <130> and <196>; ", "latin1"),
  Buffer.from([0x82, 0x8a, 0xe1, 0x9a, 0xa4, 0x20]),
  Buffer.from("a note<$FSee the appendix.> here.\n\n@BULLET = one\r\n\r\n@BULLET = two\r\n", "latin1"),
]);

const DOCUMENTS = [
  ["sample.txt", example("sample.txt")],
  ["accents.txt", example("accents.txt")],
  ["report.txt", example("report.txt")],
  ["mixed.txt", MIXED],
];

// Each row: the command line's options (the table given with -t), and the
// page's for the same. Sets are given by name here.
const OPTION_ROWS = [
  { args: [], page: {} },
  { args: ["--lf"], page: { lf: true } },
  { args: ["-m"], page: { markdown: true } },
  { args: ["-m", "--lf", "--tags=TAGS"], page: { markdown: true, lf: true, tags: "tags" } },
  { args: ["-c", "cp850"], page: { charset: "cp850" } },
  { args: ["-u", "-d", "I"], page: { charset: "ventura", drop: "I" } },
  { args: ["-c", "cp437", "--decimal=cp1252"], page: { charset: "cp437", decimal: "cp1252" } },
  { args: ["-m", "-c", "koi8-r"], page: { markdown: true, charset: "koi8-r" } },
  { args: ["-u", "-t", "TABLE-UTF8"], page: { charset: "ventura", table: "codevals-utf8" } },
  { args: ["-c", "auto"], page: { charset: "auto" } },
  { args: ["-m", "-c", "auto", "--tags=TAGS"], page: { markdown: true, charset: "auto", tags: "tags" } },
];

// The command line's arguments of a row, with its tables' paths.
function nativeArgs(row) {
  const args = row.args.map((a) =>
    a.replace("TAGS", path.join(EXAMPLES, "tags")).replace("TABLE-UTF8", path.join(EXAMPLES, "codevals-utf8")),
  );
  return args.includes("-t") ? args : ["-t", path.join(EXAMPLES, "codevals"), ...args];
}

module.exports = {
  SOURCE, BUILD, TAMREL, MODULE, EXAMPLES, DOCUMENTS, OPTION_ROWS, PRESS_ANY_KEY,
  missing, skipAll, tempDir, runNative, example, nativeArgs,
};

// The page's folder served on 127.0.0.1 only, on a port of its own:
// { url, close }.
function serve(root) {
  const http = require("node:http");
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const file = path.join(root, name === "/" ? "index.html" : name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) }),
    ),
  );
}

const BROWSER = process.env.TAMREL_BROWSER || "/usr/bin/chromium-headless-shell";
// A browser of the system's, closed off from the network's services.
const BROWSER_ARGS = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function playwright() {
  try {
    return require(path.join(SOURCE, "web", "node_modules", "playwright-core"));
  } catch {
    return null;
  }
}

Object.assign(module.exports, { serve, BROWSER, BROWSER_ARGS, playwright });
