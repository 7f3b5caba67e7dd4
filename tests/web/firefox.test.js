// The page in Firefox (the system's firefox-esr, driven over WebDriver BiDi
// by puppeteer-core): its main rows as in Chromium. The examples with each
// row of options and a zip, each result byte for byte as build/tamrel
// writes it, the zip of all results unpacked and compared, the page opened
// from file://, and no request after the page has loaded.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const c = require("./common.js");
const { pageResults, treeFiles, nativeArchive, makeTree, makeZip, assertSameResults, ROWS } = require("./results.js");

const PAGE = path.join(c.BUILD, "web");
const SINGLE = path.join(c.BUILD, "tamrel.html");
const FIREFOX = process.env.TAMREL_FIREFOX || "/usr/bin/firefox-esr";
// Short enough that a broken module fails in seconds.
const READY_MS = 10000;
const RUN_MS = 15000;

function puppeteer() {
  try {
    return require(path.join(c.SOURCE, "web", "node_modules", "puppeteer-core"));
  } catch {
    return null;
  }
}

const pp = puppeteer();
const why =
  c.missing([
    ["the web build (cmake --workflow --preset web)", path.join(PAGE, "index.html")],
    ["build/tamrel", c.TAMREL],
    ["Firefox: apt-get install firefox-esr", FIREFOX],
    ["python3, for the zips", "/usr/bin/python3"],
  ]) || (pp ? null : "needs puppeteer-core: (cd web && npm ci)");

let browser = null;
let server = null;
let profile = null;
const requests = [];
const late = [];

test.before(async () => {
  if (why) return;
  server = await c.serve(PAGE);
  // A profile of its own, so that no user's Firefox is touched.
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "tamrel-firefox-"));
  browser = await pp.launch({ browser: "firefox", executablePath: FIREFOX, headless: true, userDataDir: profile, timeout: READY_MS });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

async function openPage(url = server.url) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  let loaded = false;
  page.on("request", (r) => {
    requests.push(r.url());
    if (loaded) late.push(r.url());
  });
  await page.goto(url, { timeout: READY_MS });
  await page.waitForFunction(() => window.tamrelPage && window.tamrelPage.ready, { timeout: READY_MS });
  loaded = true;
  page.errors = errors;
  return page;
}

// The options set as a user sets them, each control told of its change.
async function setOptions(page, o) {
  await page.evaluate((o) => {
    const changed = (el) => el.dispatchEvent(new Event("change", { bubbles: true }));
    const radio = (name, value) => {
      const el = document.querySelector(`input[name="${name}"][value="${value}"]`);
      el.checked = true;
      changed(el);
    };
    const select = (id, pick) => {
      const el = document.getElementById(id);
      el.value = [...el.options].find(pick).value;
      changed(el);
    };
    radio("format", o.markdown ? "markdown" : "text");
    radio("lineends", o.lf ? "lf" : "crlf");
    select("charset", (opt) => (o.charset ? opt.textContent === o.charset : opt.value === "-1"));
    if (o.tags) select("tags", (opt) => opt.value === "tags");
    if (o.drop) document.getElementById("drop-list").value = o.drop;
  }, o);
}

async function choose(page, files) {
  const input = await page.$("#files");
  await input.uploadFile(...files);
  await page.waitForFunction(() => !document.getElementById("convert").disabled, { timeout: RUN_MS });
}

async function convert(page) {
  await page.click("#convert");
  await page.waitForFunction(() => window.tamrelPage.summary !== "" || /Nothing/.test(document.getElementById("status").textContent), {
    timeout: RUN_MS,
  });
}

test("Firefox: the examples as documents, with each row of options", { timeout: 120000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("firefox-docs");
  const docs = ["sample.txt", "accents.txt", "report.txt"].map((n) => path.join(c.EXAMPLES, n));
  for (const row of ROWS) {
    const page = await openPage();
    await setOptions(page, row.page);
    await choose(page, docs);
    await convert(page);
    assertSameResults(await pageResults(page), nativeArchive(row.args, docs, dir), row.what);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }
  fs.rmSync(dir, { recursive: true });
});

test("Firefox: a zip, its results, and the zip of all results unpacked", { timeout: 60000 }, async (t) => {
  if (why) return c.skipAll(t, why);
  const dir = c.tempDir("firefox-zip");
  const top = makeTree(path.join(dir, "top"));
  const zip = makeZip(path.join(dir, "archive.zip"), top);
  const page = await openPage();
  await setOptions(page, { charset: "ventura", drop: "I" });
  await choose(page, [zip]);
  await convert(page);
  const native = nativeArchive(["-u", "-d", "I"], ["top"], dir);
  assertSameResults(await pageResults(page), native, "a zip");
  // The zip of all results, as its link gives it (the download itself is
  // the browser's).
  await page.click("#zip");
  await page.waitForFunction(() => window.tamrelPage.zip, { timeout: RUN_MS });
  const b64 = await page.evaluate(async () => {
    const b = new Uint8Array(await window.tamrelPage.zip.blob.arrayBuffer());
    let s = "";
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
    return btoa(s);
  });
  const saved = path.join(dir, "results.zip");
  fs.writeFileSync(saved, Buffer.from(b64, "base64"));
  const unpacked = path.join(dir, "unpacked");
  const r = spawnSync("python3", ["-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; z.extractall(sys.argv[2])", saved, unpacked]);
  assert.strictEqual(r.status, 0, r.stderr.toString());
  const files = treeFiles(unpacked);
  assert.deepStrictEqual([...files.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.ok(files.get(name).equals(bytes), `the zip's ${name} differs`);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
  fs.rmSync(dir, { recursive: true });
});

test("Firefox: the page in one file, opened from file://, converts the sample", { timeout: 30000 }, async (t) => {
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

test("Firefox: no request left the pages once they had loaded", async (t) => {
  if (why) return c.skipAll(t, why);
  assert.ok(requests.length > 0, "requests are seen");
  assert.deepStrictEqual(late.filter((u) => !u.startsWith("blob:") && !u.startsWith("data:")), []);
  const own = (u) => u.startsWith(server.url) || u.startsWith("file://") || u.startsWith("blob:") || u.startsWith("data:");
  assert.deepStrictEqual(requests.filter((u) => !own(u)), []);
});
