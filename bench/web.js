// The page's time for one document: node bench/web.js BUILD BROWSER FILE MODE RUNS TABLE [NATIVE...]
// opens BUILD/web/ (served on 127.0.0.1) in the system's Chromium or Firefox
// (BROWSER: chromium | firefox), converts FILE as text or Markdown (MODE:
// text | markdown) RUNS times and prints for each run two times in
// milliseconds: from the click on Convert to the summary line (the browser
// reading the file, the conversion in the worker, the result as a Blob, the
// table), and the worker's conversion of the document (into the module,
// converted, out as a Blob; the reading too where the browser reads it as
// it converts), then the document's status and the summary line, and, for a
// document read as it converts, where the worker's time went: waiting for
// the file's first bytes, waiting in all, converting, taking the result.
// TABLE: the code-value table to pick instead of the bundled one. NATIVE: a
// command run before each run of the page, its wall time printed third, so
// that each pair of times is taken under the same load of the machine.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const c = require("../tests/web/common.js");

const FIREFOX = process.env.TAMREL_FIREFOX || "/usr/bin/firefox-esr";

// The browser, and a way to hand a file to a file input in it.
async function launch(which) {
  if (which === "chromium") {
    const browser = await c.playwright().chromium.launch({ executablePath: c.BROWSER, args: c.BROWSER_ARGS });
    return { browser, setFile: (page, selector, file) => page.setInputFiles(selector, file), close: () => browser.close() };
  }
  const pp = require(path.join(c.SOURCE, "web", "node_modules", "puppeteer-core"));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tamrel-bench-firefox-"));
  const browser = await pp.launch({ browser: "firefox", executablePath: FIREFOX, headless: true, userDataDir: profile });
  return {
    browser,
    setFile: async (page, selector, file) => (await page.$(selector)).uploadFile(file),
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The options set as a user sets them, each control told of its change.
function setOptions(page, mode, table) {
  return page.evaluate(
    ({ mode, table }) => {
      const changed = (el) => el.dispatchEvent(new Event("change", { bubbles: true }));
      const format = document.querySelector(`input[name="format"][value="${mode}"]`);
      format.checked = true;
      changed(format);
      if (table) {
        document.getElementById("table").value = "file";
        changed(document.getElementById("table"));
      }
    },
    { mode, table: !!table },
  );
}

function clickToSummary(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const summary = document.getElementById("summary");
        const t0 = performance.now();
        const seen = new MutationObserver(() => {
          if (summary.textContent === "") return;
          seen.disconnect();
          resolve(performance.now() - t0);
        });
        seen.observe(summary, { childList: true, characterData: true, subtree: true });
        document.getElementById("convert").click();
      }),
  );
}

function nativeRun(native) {
  if (native.length === 0) return "-";
  const start = process.hrtime.bigint();
  const r = spawnSync(native[0], native.slice(1), { stdio: "ignore" });
  if (r.status !== 0) throw new Error(`${native.join(" ")}: status ${r.status}`);
  return (Number(process.hrtime.bigint() - start) / 1e6).toFixed(1);
}

async function main() {
  const [build, which, file, mode, runs, table, ...native] = process.argv.slice(2);
  const server = await c.serve(path.join(build, "web"));
  const b = await launch(which);
  try {
    const page = await b.browser.newPage();
    if (process.env.LOGT) page.on("console", (m) => console.log(m.text()));
    await page.goto(server.url);
    await page.waitForFunction(() => window.tamrelPage && window.tamrelPage.ready, { timeout: 10000 });
    await setOptions(page, mode, table);
    // The corpus's own table, as the command line is given it.
    if (table) await b.setFile(page, "#table-file", table);
    await b.setFile(page, "#files", file);
    await page.waitForFunction(() => !document.getElementById("convert").disabled, { timeout: 10000 });
    for (let i = 0; i < Number(runs); i++) {
      const nativeMs = nativeRun(native);
      const ms = await clickToSummary(page);
      const row = await page.evaluate(() => {
        const r = window.tamrelPage.rows[0];
        return { ms: r.ms, times: r.times, status: r.status, summary: window.tamrelPage.summary.trim() };
      });
      const times = row.times ? Object.entries(row.times).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ") : "";
      const done = row.status === "failed" ? "failed" : "converted";
      const moduleMs = row.ms === undefined ? "-" : row.ms.toFixed(1);
      console.log(`${ms.toFixed(1)} ${moduleMs} ${nativeMs} ${done} ${JSON.stringify(row.summary)} ${times}`);
    }
  } finally {
    await b.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
