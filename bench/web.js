// The page's time for one document: node bench/web.js BUILD FILE MODE RUNS [TABLE]
// opens BUILD/web/ in the system's Chromium (served on 127.0.0.1), converts
// FILE as text or Markdown (MODE: text | markdown) RUNS times and prints
// for each run two times in milliseconds: from the click on Convert to the
// summary line (the browser reading the file, the conversion in the worker,
// the result as a Blob, the table), and the worker's conversion of the
// document held in memory (into the module, converted, out as a Blob).
// TABLE: a code-value table to pick instead of the bundled one.
"use strict";
const path = require("node:path");
const c = require("../tests/web/common.js");

async function main() {
  const [build, file, mode, runs, table] = process.argv.slice(2);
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
      console.log(`${ms.toFixed(1)} ${row.ms === undefined ? "-" : row.ms.toFixed(1)} ${done} ${JSON.stringify(summary)}`);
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
