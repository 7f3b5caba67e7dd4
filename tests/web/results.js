// What both browsers' tests share: the page's results taken out of it, the
// command line's for the same inputs, and the trees and zips given to both.
"use strict";
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const c = require("./common.js");

const RECORD = ".tamrel.record";

// What the page made: each row's names, status and bytes, the messages.
async function pageResults(page) {
  const got = await page.evaluate(async () => {
    const base64 = (buf) => {
      let s = "";
      const b = new Uint8Array(buf);
      for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const rows = [];
    for (const r of window.tamrelPage.rows) {
      rows.push({
        document: r.document,
        result: r.result,
        status: r.status,
        text: r.tr.cells[2].textContent,
        download: r.tr.cells[1].querySelector("a") ? r.tr.cells[1].querySelector("a").getAttribute("download") : null,
        bytes: r.blob ? base64(await r.blob.arrayBuffer()) : null,
      });
    }
    return { rows, messages: window.tamrelPage.messages, summary: document.getElementById("summary").textContent };
  });
  for (const r of got.rows) r.bytes = r.bytes === null ? null : Buffer.from(r.bytes, "base64");
  return got;
}

// Every file below `dir`: path (with "/") to bytes.
function treeFiles(dir, prefix = "", out = new Map()) {
  for (const name of fs.readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (fs.statSync(full).isDirectory()) treeFiles(full, `${prefix}${name}/`, out);
    else out.set(prefix + name, fs.readFileSync(full));
  }
  return out;
}

// tamrel ARGS -o OUT INPUTS in `cwd`: the results, the messages with OUT/
// taken out of the names, the summary line.
function nativeArchive(args, inputs, cwd) {
  const out = fs.mkdtempSync(path.join(cwd, "out-"));
  const r = spawnSync(c.TAMREL, ["-t", path.join(c.EXAMPLES, "codevals"), ...args, "-o", out, ...inputs], {
    cwd,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const messages = r.stdout.toString().split(`${out}/`).join("");
  const lines = r.stdout.toString().trimEnd().split("\n");
  const files = treeFiles(out);
  // The record of the run is the command line's own, not a result.
  files.delete(RECORD);
  fs.rmSync(out, { recursive: true });
  return { files, messages, summary: lines[lines.length - 1], status: r.status };
}

// A tree of documents in folders and subfolders, with files that the walk
// leaves out.
function makeTree(root) {
  const files = {
    "a.txt": c.example("sample.txt"),
    "B.TXT": c.example("accents.txt"),
    "zz.Txt": c.DOCUMENTS[3][1],
    "sub/report.txt": c.example("report.txt"),
    "sub/notes.doc": Buffer.from("not a document\r\n"),
    "sub/deeper/mixed.txt": c.DOCUMENTS[3][1],
    "sub/deeper/ch1.chp": c.example("sample.txt"),
    "sub-a/x.txt": c.example("accents.txt"),
  };
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), bytes);
  }
  return root;
}

// A zip of `dir`'s files (deflated), or of `entries` { name: [bytes, stored] }.
function makeZip(file, dir, entries) {
  const script = `
import json, os, sys, zipfile
file, dir, entries = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
with zipfile.ZipFile(file, "w") as z:
    if dir:
        for top, folders, names in os.walk(dir):
            folders.sort()
            rel = os.path.relpath(top, dir)
            if rel != ".":
                z.write(top, rel + "/")
            for n in sorted(names):
                z.write(os.path.join(top, n), os.path.normpath(os.path.join(rel, n)), zipfile.ZIP_DEFLATED)
    for name, (text, stored) in entries.items():
        z.writestr(name, text.encode("latin-1"), zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
`;
  const r = spawnSync("python3", ["-c", script, file, dir || "", JSON.stringify(entries || {})]);
  assert.strictEqual(r.status, 0, r.stderr.toString());
  return file;
}

function assertSameResults(got, native, what) {
  const results = new Map(got.rows.filter((r) => r.bytes).map((r) => [r.result, r.bytes]));
  assert.deepStrictEqual([...results.keys()].sort(), [...native.files.keys()].sort(), `${what}: the results`);
  for (const [name, bytes] of native.files) assert.ok(results.get(name).equals(bytes), `${what}: ${name} differs`);
  for (const r of got.rows) if (r.download !== null) assert.strictEqual(r.download, r.result, `${what}: the download name`);
  assert.strictEqual(got.summary, native.summary, `${what}: the summary`);
  assert.strictEqual(got.messages, native.messages, `${what}: the messages`);
}

// Rows of the page's options and the command line's for them.
const ROWS = [
  { what: "DOS text", page: {}, args: [] },
  { what: "--lf", page: { lf: true }, args: ["--lf"] },
  { what: "-m with the tag table", page: { markdown: true, tags: true }, args: ["-m", `--tags=${path.join(c.EXAMPLES, "tags")}`, "--suffix=.md"] },
  { what: "-c cp850", page: { charset: "cp850" }, args: ["-c", "cp850"] },
];

module.exports = { pageResults, treeFiles, nativeArchive, makeTree, makeZip, assertSameResults, ROWS };
