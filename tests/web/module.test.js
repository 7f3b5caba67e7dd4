// The WebAssembly module under node: every result and message as the
// native tamrel of the same build gives them, with the same options.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const c = require("./common.js");
const { loadTamrel } = require(path.join(c.SOURCE, "web", "tamrel.js"));

const why = c.missing([["the web build (cmake --workflow --preset web)", c.MODULE], ["build/tamrel", c.TAMREL]]);

async function converter() {
  return loadTamrel(fs.readFileSync(c.MODULE));
}

// The page's options for a row, the sets as indexes.
function pageOptions(tamrel, page, tables) {
  const sets = tamrel.charsets();
  const index = (name) => (name === undefined ? -1 : name === "auto" ? -2 : sets.indexOf(name));
  return {
    table: tables.table || c.example(page.table || "codevals"),
    tags: tables.tags || (page.tags ? c.example(page.tags) : null),
    tagsName: tables.tagsName,
    charset: index(page.charset),
    decimal: index(page.decimal),
    lf: !!page.lf,
    markdown: !!page.markdown,
    drop: page.drop ? Buffer.from(page.drop) : null,
  };
}

function convert(tamrel, options, input) {
  const set = tamrel.configure(options);
  if (!set.ok) return { status: 1, result: null, messages: set.messages };
  const r = tamrel.convert(input, path.join("in.txt"), "out.txt");
  return {
    status: r.failed ? 1 : 0,
    result: r.failed ? null : Buffer.concat(r.pieces),
    messages: set.messages + r.messages,
  };
}

test("results as the command line's", async (t) => {
  if (why) return c.skipAll(t, why);
  const tamrel = await converter();
  const dir = c.tempDir("module");
  for (const row of c.OPTION_ROWS) {
    for (const [name, input] of c.DOCUMENTS) {
      const native = c.runNative(c.nativeArgs(row), input, dir);
      assert.strictEqual(native.status, 0, `${row.args.join(" ")} ${name}: ${native.messages}`);
      const web = convert(tamrel, pageOptions(tamrel, row.page, {}), input);
      const what = `${row.args.join(" ") || "(no options)"} on ${name}`;
      assert.strictEqual(web.messages, native.messages.split(path.join(dir, "in.txt")).join("in.txt"), what);
      assert.ok(web.result.equals(native.result), `${what}: the result's bytes differ`);
    }
  }
  fs.rmSync(dir, { recursive: true });
});

test("the tables' warnings and failures as the command line's", async (t) => {
  if (why) return c.skipAll(t, why);
  const tamrel = await converter();
  const dir = c.tempDir("tables");
  const rows = [
    { what: "a pair left incomplete", table: "<B>\n\n<D>\n", tags: null },
    { what: "more pairs than the table takes", table: "<X>\nx\n".repeat(60), tags: null },
    { what: "a tag without a kind", table: null, tags: "HEAD\n#\nBODY\n" },
    { what: "a tag of an unknown kind", table: null, tags: "HEAD\n#\nBODY\nsideways\n" },
  ];
  for (const row of rows) {
    const args = [];
    const tables = {};
    if (row.table !== null) {
      fs.writeFileSync(path.join(dir, "codevals"), row.table);
      tables.table = Buffer.from(row.table);
    } else {
      fs.copyFileSync(path.join(c.EXAMPLES, "codevals"), path.join(dir, "codevals"));
    }
    if (row.tags !== null) {
      fs.writeFileSync(path.join(dir, "mytags"), row.tags);
      args.push("-m", "--tags=mytags");
      tables.tags = Buffer.from(row.tags);
      tables.tagsName = "mytags";
    }
    const native = c.runNative(args, c.example("sample.txt"), dir);
    const web = convert(tamrel, pageOptions(tamrel, { markdown: row.tags !== null }, tables), c.example("sample.txt"));
    assert.strictEqual(web.messages, native.messages, row.what);
    assert.strictEqual(web.status, native.status, row.what);
    if (native.result !== null) assert.ok(web.result.equals(native.result), `${row.what}: the result's bytes differ`);
  }
  fs.rmSync(dir, { recursive: true });
});

test("names taken and results planned as -o takes and plans them", async (t) => {
  if (why) return c.skipAll(t, why);
  const tamrel = await converter();
  const takes = [
    ["a.txt", [], true],
    ["CH03.TXT", [], true],
    ["b.Txt", [], true],
    ["notes.doc", [], false],
    ["txt", [], false],
    ["CH01.CHP", ["*.chp"], true],
    ["a.txt", ["*.chp"], false],
    ["part7.doc", ["*.chp", "part?.doc"], true],
  ];
  for (const [name, globs, taken] of takes) {
    assert.strictEqual(tamrel.takes(name, globs), taken, `${name} with ${globs.join(" ") || "*.txt"}`);
  }
  const docs = [
    { document: "docs/a.txt", below: "a.txt", walked: true },
    { document: "docs/sub/b.TXT", below: "sub/b.TXT", walked: true },
  ];
  assert.deepStrictEqual(tamrel.plan(docs, ".md"), { ok: true, results: ["a.md", "sub/b.md"], messages: "" });
  assert.deepStrictEqual(tamrel.plan(docs, ""), { ok: true, results: ["a.txt", "sub/b.TXT"], messages: "" });
  const same = [...docs, { document: "docs/a.TXT", below: "a.TXT", walked: true }];
  assert.deepStrictEqual(tamrel.plan(same, ".md"), {
    ok: false,
    results: [],
    messages: "Two documents would be written to one file: a.md\n",
  });
  const folder = [...docs, { document: "docs/sub", below: "sub", walked: false }];
  assert.deepStrictEqual(tamrel.plan(folder, ""), {
    ok: false,
    results: [],
    messages: "A result would be the folder of another: sub\n",
  });
  assert.strictEqual(tamrel.summary(3, 1, 0, 2), "Documents: 3 converted, 1 with codes written as ~, 0 skipped, 2 failed\n");
  assert.strictEqual(
    tamrel.summary(3, 1, 0, 2, 4),
    "Documents: 3 converted, 1 with codes written as ~, 0 skipped, 2 failed, 4 left out\n",
  );
});
