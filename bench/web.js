// The page's time for one document: node bench/web.js BUILD FILE MODE RUNS TABLE [NATIVE...]
// opens BUILD/web/ in the system's Chromium (served on 127.0.0.1), converts
// FILE as text or Markdown (MODE: text | markdown) RUNS times and prints
// for each run two times in milliseconds: from the click on Convert to the
// summary line (the browser reading the file, the conversion in the worker,
// the result as a Blob, the table), and the worker's conversion of the
// document (into the module, converted, out as a Blob; the
// reading too where the browser reads it as it converts).
// TABLE: the code-value table to pick instead of the bundled one. NATIVE: a
// command run before each run of the page, its wall time printed third, so
// that each pair of times is taken under the same load of the machine.
"use strict";
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const c = require("../tests/web/common.js");

async function main() {
  const [build, file, mode, runs, table, ...native] = process.argv.slice(2);
  const server = await c.serve(path.join(build, "web"));
  const browser = await c.playwright().chromium.launch({ executablePath: c.BROWSER, args: c.BROWSER_ARGS });
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.tamrelPage && window.tamrelPage.ready, null, { timeout: 10000 });
    await page.check(`input[name="format"][value="${mode}"]`);
    // The corpus's own table, as the command line is given it.
    if (table) {
      await page.selectOption("#table", "file");
      await page.setInputFiles("#table-file", table);
    }
    await page.setInputFiles("#files", file);
    for (let i = 0; i < Number(runs); i++) {
      let nativeMs = "-";
      if (native.length > 0) {
        const start = process.hrtime.bigint();
        const r = spawnSync(native[0], native.slice(1), { stdio: "ignore" });
        if (r.status !== 0) throw new Error(`${native.join(" ")}: status ${r.status}`);
        nativeMs = (Number(process.hrtime.bigint() - start) / 1e6).toFixed(1);
      }
      const ms = await page.evaluate(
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
      const summary = await page.textContent("#summary");
      const row = await page.evaluate(() => ({ ms: window.tamrelPage.rows[0].ms, status: window.tamrelPage.rows[0].status }));
      const done = row.status === "failed" ? "failed" : "converted";
      const moduleMs = row.ms === undefined ? "-" : row.ms.toFixed(1);
      console.log(`${ms.toFixed(1)} ${moduleMs} ${nativeMs} ${done} ${JSON.stringify(summary)}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
