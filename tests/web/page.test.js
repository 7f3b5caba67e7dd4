// The page in a real browser (the system's Chromium, driven by
// playwright-core): documents, a nested folder and zips set as inputs, each
// result compared byte for byte with what build/tamrel writes with the same
// options, the zip of all results unpacked and compared, a document that
// fails, a 20 MiB document, no request after the page has loaded, the page
// opened from file://, and screenshots kept under the build folder.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const { spawnSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const c = require("./common.js");
const { pageResults, treeFiles, nativeArchive, makeTree, makeZip, assertSameResults, ROWS } = require("./results.js");

const PAGE = path.join(c.BUILD, "web");
const SINGLE = path.join(c.BUILD, "tamrel.html");
const ARTEFACTS = path.join(c.BUILD, "web-test");
// Short enough that a broken module fails in seconds.
const READY_MS = 5000;
const RUN_MS = 15000;
const LARGE_MS = 60000;
const LARGE_BYTES = 20 << 20;

const pw = c.playwright();
const why =
  c.missing([
    ["the web build (cmake --workflow --preset web)", path.join(PAGE, "index.html")],
    ["build/tamrel", c.TAMREL],
    ["a browser: apt-get install chromium-headless-shell", c.BROWSER],
    ["python3, for the zips", "/usr/bin/python3"],
  ]) || (pw ? null : "needs playwright-core: (cd web && npm ci)");

let browser = null;
let server = null;
// Every request any page made, and those made after its converter was ready.
const requests = [];
const late = [];

test.before(async () => {
  if (why) return;
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  server = await c.serve(PAGE);
  browser = await pw.chromium.launch({ executablePath: c.BROWSER, args: c.BROWSER_ARGS, timeout: READY_MS });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// A new page, loaded and its converter ready; its requests recorded.
async function openPage(url = server.url, viewport = { width: 1100, height: 900 }) {
  const page = await browser.newPage({ viewport, acceptDownloads: true });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  let loaded = false;
  page.on("request", (r) => {
    requests.push(r.url());
    if (loaded) late.push(r.url());
  });
  await page.goto(url, { timeout: READY_MS });
  await page.waitForFunction(() => window.tamrelPage && window.tamrelPage.ready, null, { timeout: READY_MS });
  loaded = true;
  page.errors = errors;
  return page;
}

// The page's options as the command line's are given: { format, lf,
// charset, decimal, tags, drop, include, suffix }.
async function setOptions(page, o) {
  await page.check(`input[name="format"][value="${o.markdown ? "markdown" : "text"}"]`);
  await page.check(`input[name="lineends"][value="${o.lf ? "lf" : "crlf"}"]`);
  await page.selectOption("#charset", o.charset === "auto" ? "-2" : o.charset ? { label: o.charset } : "-1");
  if (o.tags) await page.selectOption("#tags", "tags");
  if (o.drop) await page.fill("#drop-list", o.drop);
  if (o.include) await page.fill("#include", o.include);
  if (o.suffix !== undefined) await page.fill("#suffix", o.suffix);
}

async function convert(page, ms = RUN_MS) {
  await page.click("#convert");
  await page.waitForFunction(() => window.tamrelPage.summary !== "" || /Nothing/.test(document.getElementById("status").textContent), null, {
    timeout: ms,
  });
}

test("the examples as documents, with each row of options", { timeout: 120000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("docs");
  const docs = ["sample.txt", "accents.txt", "report.txt"].map((n) => path.join(c.EXAMPLES, n));
  for (const row of ROWS) {
    const page = await openPage();
    await setOptions(page, row.page);
    await page.setInputFiles("#files", docs);
    await convert(page);
    const got = await pageResults(page);
    assertSameResults(got, nativeArchive(row.args, docs, dir), row.what);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }
  fs.rmSync(dir, { recursive: true });
});

test("documents and a zip dropped onto the page", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("dropped");
  const top = makeTree(path.join(dir, "top"));
  const zip = makeZip(path.join(dir, "top.zip"), top);
  const page = await openPage();
  const files = [path.join(c.EXAMPLES, "sample.txt"), zip].map((f) => [path.basename(f), fs.readFileSync(f).toString("base64")]);
  await page.evaluate((list) => {
    const dropped = new DataTransfer();
    for (const [name, b64] of list) dropped.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], name));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dropped, bubbles: true, cancelable: true }));
  }, files);
  await page.waitForFunction(() => /Chosen: 1 document, 1 zip archive/.test(document.getElementById("chosen").textContent), null, {
    timeout: RUN_MS,
  });
  await convert(page);
  const got = await pageResults(page);
  // A document and one zip: the zip gives its contents, as one folder would.
  fs.renameSync(top, path.join(dir, "top-folder"));
  fs.mkdirSync(top);
  fs.renameSync(path.join(dir, "top-folder"), path.join(top, "top"));
  fs.copyFileSync(path.join(c.EXAMPLES, "sample.txt"), path.join(top, "sample.txt"));
  assertSameResults(got, nativeArchive([], ["top/sample.txt", "top/top"], dir), "dropped");
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

test("two zips, each keeping its name as two folders do", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("zips");
  const zips = ["WEST", "east"].map((name) => makeZip(path.join(dir, `${name}.zip`), makeTree(path.join(dir, name))));
  const page = await openPage();
  await page.setInputFiles("#files", zips);
  await convert(page);
  assertSameResults(await pageResults(page), nativeArchive([], ["WEST", "east"], dir), "two zips");
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

test("a folder with no document in it, said as -o says it", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("none");
  fs.mkdirSync(path.join(dir, "notes", "sub"), { recursive: true });
  fs.writeFileSync(path.join(dir, "notes", "a.doc"), "not taken\r\n");
  fs.writeFileSync(path.join(dir, "notes", "sub", "b.chp"), "not taken\r\n");
  const page = await openPage();
  await page.setInputFiles("#folder", path.join(dir, "notes"));
  await convert(page);
  assertSameResults(await pageResults(page), nativeArchive([], ["notes"], dir), "no documents");
  assert.match(await page.textContent("#status"), /No documents/);
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

test("a nested folder, walked as -o walks it", { timeout: 60000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("tree");
  const top = makeTree(path.join(dir, "top"));
  const rows = [
    { what: "a folder", page: {}, args: [] },
    { what: "a folder, -c auto", page: { charset: "auto" }, args: ["-c", "auto"] },
    { what: "a folder, -m -c cp850 --lf, *.txt and *.chp", page: { markdown: true, charset: "cp850", lf: true, include: "*.txt *.chp" }, args: ["-m", "-c", "cp850", "--lf", "--include=*.txt", "--include=*.chp", "--suffix=.md"] },
  ];
  for (const row of rows) {
    const page = await openPage();
    await setOptions(page, row.page);
    await page.setInputFiles("#folder", top);
    await convert(page);
    const got = await pageResults(page);
    assertSameResults(got, nativeArchive(row.args, ["top"], dir), row.what);
    // In the walk's order: a folder where its name comes, "sub" before "sub-a".
    if (!row.page.include) {
      assert.deepStrictEqual(
        got.rows.map((r) => r.document),
        ["top/B.TXT", "top/a.txt", "top/sub/deeper/mixed.txt", "top/sub/report.txt", "top/sub-a/x.txt", "top/zz.Txt"],
      );
    }
    await page.close();
  }
  fs.rmSync(dir, { recursive: true });
});

test("a zip, its results, and the zip of all results unpacked", { timeout: 60000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("zip");
  const top = makeTree(path.join(dir, "top"));
  const zip = makeZip(path.join(dir, "archive.zip"), top);
  const page = await openPage();
  await setOptions(page, { charset: "ventura", drop: "I" });
  await page.setInputFiles("#files", zip);
  await convert(page);
  const got = await pageResults(page);
  const native = nativeArchive(["-u", "-d", "I"], ["top"], dir);
  assertSameResults(got, native, "a zip");
  assert.ok(got.rows.every((r) => r.document.startsWith("archive.zip/")));

  const download = page.waitForEvent("download", { timeout: RUN_MS });
  await page.click("#zip");
  const file = await download;
  assert.strictEqual(file.suggestedFilename(), "tamrel-results.zip");
  const saved = path.join(dir, "results.zip");
  await file.saveAs(saved);
  const unpacked = path.join(dir, "unpacked");
  const r = spawnSync("python3", ["-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; z.extractall(sys.argv[2])", saved, unpacked]);
  assert.strictEqual(r.status, 0, r.stderr.toString());
  const files = treeFiles(unpacked);
  assert.deepStrictEqual([...files.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.ok(files.get(name).equals(bytes), `the zip's ${name} differs`);
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

test("a document that fails is shown as failed, with its reason", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("bad");
  const zip = makeZip(path.join(dir, "bad.zip"), null, {
    "broken.txt": ["@BODY TEXT = this entry's bytes are damaged\r\n", true],
    "fine.txt": ["@BODY TEXT = this one is whole\r\n", false],
    "../up.txt": ["@BODY TEXT = a name that leads out of the archive\r\n", false],
    "sub\\..\\..\\up2.txt": ["@BODY TEXT = another\r\n", false],
  });
  // One byte of the stored entry changed: its CRC-32 no longer matches.
  const bytes = fs.readFileSync(zip);
  const at = bytes.indexOf("damaged");
  bytes[at] ^= 0x20;
  fs.writeFileSync(zip, bytes);
  // And a zip whose entry inflates to more than its headers say.
  const big = makeZip(path.join(dir, "big.zip"), null, { "big.txt": ["x".repeat(100000), false] });
  const zipped = fs.readFileSync(big);
  for (let i = 0; i + 4 <= zipped.length; i++) {
    const sig = zipped.readUInt32LE(i);
    if (sig === 0x04034b50) zipped.writeUInt32LE(1000, i + 22);
    if (sig === 0x02014b50) zipped.writeUInt32LE(1000, i + 24);
  }
  fs.writeFileSync(big, zipped);
  const page = await openPage();
  await page.setInputFiles("#files", big);
  await convert(page);
  const bigRows = (await pageResults(page)).rows.map((r) => r.text);
  assert.deepStrictEqual(bigRows, ["failed: Could not read big.zip/big.txt: more bytes than its header says"]);
  await page.click("#clear");
  await page.setInputFiles("#files", zip);
  await convert(page);
  const got = await pageResults(page);
  const reasons = [
    "Could not read bad.zip/../up.txt: its name leads out of the archive\n",
    "Could not read bad.zip/broken.txt: its CRC-32 does not match\n",
    "Could not read bad.zip/sub/../../up2.txt: its name leads out of the archive\n",
  ];
  assert.deepStrictEqual(
    got.rows.map((r) => [r.result, r.status, r.text]),
    [
      ["", "failed", `failed: ${reasons[0].trim()}`],
      ["broken.txt", "failed", `failed: ${reasons[1].trim()}`],
      ["fine.txt", "converted", "converted"],
      ["", "failed", `failed: ${reasons[2].trim()}`],
    ],
  );
  const summary = "Documents: 1 converted, 0 with codes written as ~, 0 skipped, 3 failed";
  assert.strictEqual(got.summary, summary);
  assert.strictEqual(got.messages, `${reasons[0]}${reasons[1]}${summary}\n`.replace(summary, reasons[2] + summary));
  assert.match(await page.textContent("#status"), /Done/);
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

// A document of `bytes` bytes: the sample's paragraphs again and again.
function largeDocument(bytes) {
  const unit = Buffer.concat([c.example("sample.txt"), c.DOCUMENTS[3][1]]);
  const out = Buffer.alloc(bytes);
  for (let at = 0; at < bytes; at += unit.length) unit.copy(out, at, 0, Math.min(unit.length, bytes - at));
  return out;
}

// Read as it converts: the browser's failure to read fails that document
// alone, its result dropped, and the next one converts.
test("a document changed on disk after it was chosen fails, and the next converts", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("changed");
  const changed = path.join(dir, "changed.txt");
  const sample = path.join(dir, "sample.txt");
  fs.copyFileSync(path.join(c.EXAMPLES, "sample.txt"), changed);
  fs.copyFileSync(path.join(c.EXAMPLES, "sample.txt"), sample);
  const page = await openPage();
  await page.setInputFiles("#files", [changed, sample]);
  fs.writeFileSync(changed, "@BODY TEXT = not the file that was chosen\r\n");
  await convert(page);
  const got = await pageResults(page);
  assert.deepStrictEqual(got.rows.map((r) => [r.result, r.status, r.bytes === null]), [
    ["changed.txt", "failed", true],
    ["sample.txt", "converted", false],
  ]);
  assert.match(got.rows[0].text, /^failed: Could not read changed\.txt: ./);
  assert.ok(got.rows[1].bytes.equals(c.example("sample.expected")));
  assert.strictEqual(got.summary, "Documents: 1 converted, 0 with codes written as ~, 0 skipped, 1 failed");
  assert.deepStrictEqual(page.errors, []);
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

test("a 20 MiB document converts, as the command line converts it", { timeout: 120000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("large");
  const doc = path.join(dir, "large.txt");
  fs.writeFileSync(doc, largeDocument(LARGE_BYTES));
  for (const row of [ROWS[0], ROWS[2]]) {
    const page = await openPage();
    await setOptions(page, row.page);
    await page.setInputFiles("#files", doc);
    await convert(page, LARGE_MS);
    const digest = await page.evaluate(async () => {
      const b = await window.tamrelPage.rows[0].blob.arrayBuffer();
      return [...new Uint8Array(await crypto.subtle.digest("SHA-256", b))].map((x) => x.toString(16).padStart(2, "0")).join("");
    });
    const native = nativeArchive(row.args, [doc], dir);
    const [expected] = native.files.values();
    assert.strictEqual(digest, crypto.createHash("sha256").update(expected).digest("hex"), row.what);
    assert.strictEqual(await page.textContent("#summary"), native.summary);
    await page.close();
  }
  fs.rmSync(dir, { recursive: true });
});

// The page reads a document in slices (the first of a MiB, then 2 MiB)
// and takes its result out in parts as it converts: documents whose sizes
// fall on and beside those bounds, the first of a run read before it is
// asked for.
test("documents of sizes at the page's slices convert as the command line converts them", { timeout: 120000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("slices");
  const MiB = 1 << 20;
  const sizes = [MiB, 0, MiB - 1, MiB + 1, 5 * MiB, 9 * MiB + 3, 2];
  const docs = sizes.map((size, i) => {
    const doc = path.join(dir, `doc${i}-${size}.txt`);
    fs.writeFileSync(doc, largeDocument(size));
    return doc;
  });
  for (const [row, order] of [
    [ROWS[0], docs],
    [ROWS[2], [...docs].reverse()],
  ]) {
    const page = await openPage();
    await setOptions(page, row.page);
    await page.setInputFiles("#files", order);
    await convert(page, LARGE_MS);
    assertSameResults(await pageResults(page), nativeArchive(row.args, order, dir), `${row.what}, first ${path.basename(order[0])}`);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }
  fs.rmSync(dir, { recursive: true });
});

test("keyboard alone: every control labelled, the sample chosen and converted", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const page = await openPage();
  const unlabelled = await page.evaluate(() =>
    [...document.querySelectorAll("input, select, button, progress")]
      .filter((el) => !(el.labels && el.labels.length) && !el.getAttribute("aria-label") && !el.textContent.trim() && !el.closest("label"))
      .map((el) => el.outerHTML),
  );
  assert.deepStrictEqual(unlabelled, []);
  const press = async (id) => {
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      if (await page.evaluate((want) => document.activeElement && document.activeElement.id === want, id)) {
        await page.keyboard.press("Enter");
        return;
      }
    }
    assert.fail(`#${id} is not reached with Tab`);
  };
  await press("sample");
  await press("convert");
  await page.waitForFunction(() => window.tamrelPage.summary !== "", null, { timeout: RUN_MS });
  const got = await pageResults(page);
  assert.ok(got.rows[0].bytes.equals(c.example("sample.expected")));
  await page.close();
});

// Every piece of text on the page against its background, by WCAG's
// contrast ratio: at least 4.5, or 3 for large text; [] when all pass.
function lowContrast() {
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) =>
    [r, g, b]
      .map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const background = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || c[3] > 0) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  const low = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.textContent.trim() || !el.checkVisibility() || el.closest("#preview-body")) continue;
    const style = getComputedStyle(el);
    const [a, b] = [lum(rgb(style.color).slice(0, 3)), lum(background(el))];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    if (ratio < (large ? 3 : 4.5)) low.push(`${ratio.toFixed(2)}: ${n.textContent.trim().slice(0, 40)}`);
  }
  return low;
}

test("the text's contrast passes WCAG AA, before and after a run", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const page = await openPage();
  assert.deepStrictEqual(await page.evaluate(lowContrast), []);
  await page.setInputFiles("#files", ["sample.txt", "accents.txt"].map((n) => path.join(c.EXAMPLES, n)));
  await convert(page);
  assert.deepStrictEqual(await page.evaluate(lowContrast), []);
  await page.close();
});

test("screenshots, at full width and at 360 px", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  for (const [width, name] of [
    [1100, "page.png"],
    [360, "page-360.png"],
  ]) {
    const page = await openPage(server.url, { width, height: 800 });
    await page.setInputFiles("#files", ["sample.txt", "accents.txt"].map((n) => path.join(c.EXAMPLES, n)));
    await convert(page);
    await page.click("button.preview >> nth=1");
    // Text in the format's own set, shown as read in it.
    await page.waitForFunction(() => /Hernández/.test(document.getElementById("preview-body").textContent), null, {
      timeout: RUN_MS,
    });
    await page.selectOption("#preview-set", { label: "koi8-r" });
    await page.waitForFunction(() => !/Hernández/.test(document.getElementById("preview-body").textContent), null, {
      timeout: RUN_MS,
    });
    await page.selectOption("#preview-set", { label: "ventura" });
    await page.screenshot({ path: path.join(ARTEFACTS, name), fullPage: true });
    // Nothing wider than the window but the table, which scrolls in its box.
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= width, `${name}: the page is ${wide} px wide`);
    await page.close();
  }
});

test("the page in one file, opened from file://, converts the sample", { timeout: 30000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const page = await openPage(pathToFileURL(SINGLE).href);
  await page.click("#sample");
  await convert(page);
  const got = await pageResults(page);
  assert.ok(got.rows[0].bytes.equals(c.example("sample.expected")));
  // Every inlined script ran: its hash in the page's policy is its own.
  assert.ok(await page.evaluate(() => typeof window.markdownit === "function"), "markdown-it is there");
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test("no request left the pages once they had loaded", async (t) => {
  if (why) return c.skipAll(t, why);
  assert.deepStrictEqual(late.filter((u) => !u.startsWith("blob:") && !u.startsWith("data:")), []);
  const own = (u) => u.startsWith(server.url) || u.startsWith("file://") || u.startsWith("blob:") || u.startsWith("data:");
  assert.deepStrictEqual(requests.filter((u) => !own(u)), []);
});
