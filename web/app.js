// The page: what is chosen, the options, the table of results, the
// preview and the downloads. The worker does the walking, converting and
// zipping (worker.js).
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const bundled = window.TAMREL_BUNDLED;
  // A preview shows at most this much of a result.
  const PREVIEW_BYTES = 1 << 20;
  const encoder = new TextEncoder();
  // The character set's value for -c auto, whose documents are read whole.
  const AUTO = "-2";

  const state = {
    inputs: [], // { kind: "document" | "folder" | "zip", name, file?, files? }
    rows: [], // { document, result, failed, tilde, codes, messages, blob, url, status }
    charsets: [],
    running: false,
    ready: false,
    messages: "",
    summary: "",
    zip: null,
  };
  window.tamrelPage = state; // for the page's tests

  function fromBase64(s) {
    const bin = atob(s);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  // ---- The worker ---------------------------------------------------------------
  let worker = null;

  function startWorker() {
    const inline = document.getElementById("worker-source");
    worker = inline
      ? new Worker(URL.createObjectURL(new Blob([inline.textContent], { type: "text/javascript" })))
      : new Worker("worker.js");
    worker.onmessage = (e) => handle(e.data);
    worker.onerror = (e) => fail(`The converter could not start: ${e.message || "unknown error"}`);
  }

  function fail(text) {
    state.running = false;
    setStatus(text);
    refreshButtons();
  }

  function setStatus(text) {
    $("status").textContent = text;
  }

  const handlers = {
    ready(m) {
      state.ready = true;
      state.firstSlice = m.firstSlice;
      state.charsets = m.charsets;
      state.characters = m.characters;
      const shown = $("preview-set");
      shown.replaceChildren(...m.charsets.filter((n) => n !== "utf-8").map((n) => new Option(n, String(m.charsets.indexOf(n)))));
      for (const select of [$("charset"), $("decimal")]) {
        m.charsets.forEach((name, i) => select.append(new Option(name, String(i))));
      }
      setStatus("Ready. Choose documents, then Convert.");
      refreshButtons();
    },
    error(m) {
      fail(`The converter failed: ${m.message}`);
    },
    // A slice of a file the worker converts, read here: this thread is free
    // to take in the file's bytes while the worker's is busy converting.
    read(m) {
      const to = worker;
      const early = m.prefetched && prefetch && prefetch.end === m.end ? prefetch.reading : null;
      prefetch = null;
      (early || m.file.slice(m.start, m.end).arrayBuffer()).then(
          (buffer) => to.postMessage({ type: "slice", id: m.id, index: m.index, buffer }, [buffer]),
          (e) => to.postMessage({ type: "slice", id: m.id, index: m.index, error: { name: e.name, message: e.message } }),
        );
    },
    refused(m) {
      addMessages(m.messages);
      fail("Nothing was converted: see the messages.");
    },
    plan(m) {
      addMessages(m.messages);
      state.leftOut = m.leftOut;
      state.rows = m.docs.map((d) => ({ ...d, status: "waiting" }));
      const body = $("results").tBodies[0];
      body.replaceChildren(...state.rows.map(makeRow));
      setProgress(0);
      setStatus(state.rows.length === 0 ? "No documents in what was chosen." : "Converting…");
    },
    // The first bytes of a result, made a Blob here while the worker
    // converts the rest.
    part(m) {
      const row = state.rows[m.i];
      if (!row.parts) row.parts = [];
      row.parts.push(m.part instanceof Blob ? m.part : new Blob([m.part]));
    },
    result(m) {
      const row = state.rows[m.i];
      const { failed, tilde, unsure, set, codes, messages, ms, times } = m;
      const blob = m.blob && row.parts ? new Blob([...row.parts, m.blob]) : m.blob;
      row.parts = null;
      // ms: the module's time for the document held in memory, times: of a
      // document read as it converts, where they went (bench/web.sh).
      Object.assign(row, { failed, tilde, unsure, set, codes, messages, blob, ms, times });
      if (row.blob) row.url = URL.createObjectURL(row.blob);
      addMessages(m.messages);
      showRow(row);
      setProgress(m.i + 1);
    },
    end(m) {
      state.running = false;
      state.summary = m.summary;
      $("summary").textContent = m.summary.trim();
      addMessages(m.before);
      addMessages(m.summary);
      setStatus(m.before ? "No documents in what was chosen: see the messages." : `Done: ${plural(state.rows.length, "document", "documents")}.`);
      refreshButtons();
    },
    "zip-progress"(m) {
      setStatus(`Zipping: ${m.done} of ${state.rows.filter((r) => r.blob).length} results`);
    },
    zipped(m) {
      if (state.zip) URL.revokeObjectURL(state.zip.url);
      state.zip = { blob: m.blob, url: URL.createObjectURL(m.blob) };
      const link = $("zip-link");
      link.href = state.zip.url;
      link.hidden = false;
      setStatus("The zip of all results is ready: tamrel-results.zip.");
      state.running = false;
      refreshButtons();
      link.click();
    },
    "zip-failed"(m) {
      fail(`The zip could not be made: ${m.message}`);
    },
  };

  function handle(m) {
    if (handlers[m.type]) handlers[m.type](m);
  }

  // ---- What is chosen -----------------------------------------------------------
  function isZip(name) {
    return /\.zip$/i.test(name);
  }

  function fileInput(file) {
    return { kind: isZip(file.name) ? "zip" : "document", name: file.name, file };
  }

  // A folder input's files, by the folder they came from.
  function folderInputs(files) {
    const folders = new Map();
    for (const file of files) {
      const path = file.webkitRelativePath || file.name;
      const slash = path.indexOf("/");
      const top = slash < 0 ? "" : path.slice(0, slash);
      if (!folders.has(top)) folders.set(top, { kind: "folder", name: top, files: [] });
      folders.get(top).files.push({ path: path.slice(slash + 1), file });
    }
    return [...folders.values()];
  }

  function readAllEntries(reader) {
    return new Promise((resolve, reject) => {
      const all = [];
      const more = () =>
        reader.readEntries((batch) => {
          if (batch.length === 0) resolve(all);
          else {
            all.push(...batch);
            more();
          }
        }, reject);
      more();
    });
  }

  function entryFile(entry) {
    return new Promise((resolve, reject) => entry.file(resolve, reject));
  }

  async function walkEntry(entry, prefix, files) {
    if (entry.isFile) {
      files.push({ path: prefix + entry.name, file: await entryFile(entry) });
    } else if (entry.isDirectory) {
      for (const child of await readAllEntries(entry.createReader())) await walkEntry(child, `${prefix}${entry.name}/`, files);
    }
  }

  // What was dropped: files, folders (walked), zips.
  async function droppedInputs(items) {
    const entries = [...items].map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    const files = [...items].map((i) => i.getAsFile());
    const inputs = [];
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      if (entry && entry.isDirectory) {
        const found = [];
        for (const child of await readAllEntries(entry.createReader())) await walkEntry(child, "", found);
        inputs.push({ kind: "folder", name: entry.name, files: found });
      } else if (files[i]) {
        inputs.push(fileInput(files[i]));
      }
    }
    return inputs;
  }

  function addInputs(inputs) {
    state.inputs.push(...inputs);
    describeChoice();
    refreshButtons();
  }

  function plural(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
  }

  function describeChoice() {
    const n = (kind) => state.inputs.filter((i) => i.kind === kind).length;
    const files = state.inputs.filter((i) => i.kind === "folder").reduce((sum, f) => sum + f.files.length, 0);
    const parts = [];
    if (n("document")) parts.push(plural(n("document"), "document", "documents"));
    if (n("folder")) parts.push(`${plural(n("folder"), "folder", "folders")} (${plural(files, "file", "files")})`);
    if (n("zip")) parts.push(plural(n("zip"), "zip archive", "zip archives"));
    $("chosen").textContent = parts.length ? `Chosen: ${parts.join(", ")}.` : "Nothing chosen yet.";
  }

  // ---- Options --------------------------------------------------------------------
  function radio(name) {
    return document.querySelector(`input[name="${name}"]:checked`).value;
  }

  async function tableBytes(select, fileInput, bundledName) {
    if (select.value === "file") {
      const file = fileInput.files[0];
      if (!file) throw new Error(`Choose the file for "${select.labels[0].textContent}", or a bundled one.`);
      return { bytes: new Uint8Array(await file.arrayBuffer()), name: file.name };
    }
    const name = bundledName(select.value);
    return name ? { bytes: fromBase64(bundled[name]), name } : null;
  }

  function checkSuffix(suffix) {
    if (/[/\\]/.test(suffix) || suffix.includes("..")) throw new Error(`Not an extension (no /, \\ or ..): ${suffix}`);
  }

  async function collectOptions() {
    const markdown = radio("format") === "markdown";
    const table = await tableBytes($("table"), $("table-file"), (v) => v);
    const tags = markdown ? await tableBytes($("tags"), $("tags-file"), (v) => (v === "builtin" ? null : v)) : null;
    const suffix = $("suffix").value.trim();
    checkSuffix(suffix);
    return {
      table: table.bytes,
      tags: tags ? tags.bytes : null,
      tagsName: tags ? tags.name : "",
      charset: Number($("charset").value),
      decimal: $("decimal").disabled ? -1 : Number($("decimal").value),
      lf: radio("lineends") === "lf",
      markdown,
      drop: encoder.encode($("drop-list").value),
      globs: $("include").value.split(/\s+/).filter((g) => g !== ""),
      suffix,
    };
  }

  // --decimal needs -u, -c or -m; --tags needs -m.
  function refreshOptions() {
    const markdown = radio("format") === "markdown";
    $("decimal").disabled = !markdown && $("charset").value === "-1";
    $("tags").disabled = !markdown;
    $("tags-file").disabled = !markdown || $("tags").value !== "file";
    $("table-file").disabled = $("table").value !== "file";
    if (markdown && $("suffix").value === "") $("suffix").value = ".md";
    if (!markdown && $("suffix").value === ".md") $("suffix").value = "";
  }

  function refreshButtons() {
    $("convert").disabled = !state.ready || state.running || state.inputs.length === 0;
    $("stop").disabled = !state.running;
    $("zip").disabled = state.running || !state.rows.some((r) => r.blob);
    $("clear").disabled = state.running || state.inputs.length === 0;
  }

  // ---- Running ----------------------------------------------------------------------
  // Each run's messages added as they come, never the whole text again.
  function addMessages(text) {
    if (!text) return;
    state.messages += text;
    $("messages").append(document.createTextNode(text));
  }

  let lastShown = 0;
  function setProgress(done) {
    const total = state.rows.length;
    const now = performance.now();
    if (done !== total && done !== 0 && now - lastShown < 100) return;
    lastShown = now;
    $("progress").max = Math.max(total, 1);
    $("progress").value = done;
    $("progress-text").textContent = `${done} of ${plural(total, "document", "documents")}`;
  }

  function clearResults() {
    for (const r of state.rows) if (r.url) URL.revokeObjectURL(r.url);
    state.rows = [];
    state.messages = "";
    state.summary = "";
    $("messages").textContent = "";
    $("summary").textContent = "";
    $("zip-link").hidden = true;
    $("results").tBodies[0].replaceChildren();
    $("preview").hidden = true;
  }

  // The first slice of the first document, read while the tables are: the
  // worker asks for it once it has the options (see read).
  let prefetch = null;

  function startPrefetch() {
    prefetch = null;
    const first = state.inputs[0];
    if (!state.firstSlice || first.kind !== "document" || $("charset").value === AUTO || first.file.size === 0) return;
    const end = Math.min(first.file.size, state.firstSlice);
    const reading = first.file.slice(0, end).arrayBuffer();
    reading.catch(() => {}); // taken up by read, or dropped
    prefetch = { end, reading };
  }

  async function convert() {
    // Gone at once, so that nothing reads the last run's line as this one's.
    state.summary = "";
    $("summary").textContent = "";
    startPrefetch();
    let options;
    try {
      options = await collectOptions();
    } catch (e) {
      setStatus(e.message);
      return;
    }
    clearResults();
    state.running = true;
    refreshButtons();
    setStatus("Reading what was chosen…");
    worker.postMessage({ type: "run", options: { ...options, inputs: state.inputs } });
  }

  function stop() {
    worker.terminate();
    state.running = false;
    state.ready = false;
    setStatus("Stopped. The results converted so far are kept.");
    startWorker();
    refreshButtons();
  }

  // ---- The table ----------------------------------------------------------------------
  function cell(text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  const HEADINGS = ["Document", "Result", "Status", "Preview"];

  function makeRow(row, i) {
    const tr = document.createElement("tr");
    tr.append(cell(row.document), cell(row.result), cell("waiting"), cell(""));
    [...tr.cells].forEach((td, k) => td.setAttribute("data-label", HEADINGS[k]));
    row.tr = tr;
    row.index = i;
    return tr;
  }

  // "converted", "converted; 3 codes written as ~ (<ZZ> 2, <Q> 1)", or the
  // failure; with -c auto the set it was read in, and whether that is unsure.
  function statusText(row) {
    if (row.failed) return `failed: ${row.messages.trim()}`;
    let text = "converted";
    if (row.set !== null && row.set !== undefined) {
      text += row.set === "" ? " (no byte from 128 on)" : ` (read in ${row.set}${row.unsure ? ", unsure" : ""})`;
    }
    if (!row.tilde) return text;
    const times = row.codes.reduce((n, c) => n + c.times, 0);
    const list = row.codes.map((c) => `<${c.code}> ${c.times}`).join(", ");
    return `${text}; ${plural(times, "code", "codes")} written as ~ (${list})`;
  }

  function showRow(row) {
    const [, result, status, preview] = row.tr.cells;
    row.status = row.failed ? "failed" : row.tilde ? "tilde" : "converted";
    status.textContent = statusText(row);
    status.className = row.status;
    if (row.url) {
      const a = document.createElement("a");
      a.href = row.url;
      a.download = row.result;
      a.textContent = row.result;
      result.replaceChildren(a);
      const b = document.createElement("button");
      b.type = "button";
      b.className = "preview";
      b.textContent = "Preview";
      b.setAttribute("aria-label", `Preview ${row.result}`);
      b.addEventListener("click", () => showPreview(row));
      preview.replaceChildren(b);
    }
  }

  // ---- Preview ----------------------------------------------------------------------------
  let markdownRenderer = null;
  function renderMarkdown(text) {
    if (!markdownRenderer) {
      // No images: a result names none the page could show without a request.
      markdownRenderer = window.markdownit({ html: false, linkify: false }).use(window.markdownitFootnote).disable("image");
    }
    return markdownRenderer.render(text);
  }

  // A result in UTF-8 as it is; else its bytes as characters of the set
  // chosen to show it in (the format's own, unless changed).
  function decodeText(bytes) {
    try {
      return { text: new TextDecoder("utf-8", { fatal: true }).decode(bytes), as: null };
    } catch {
      const set = Number($("preview-set").value || 0);
      const table = state.characters[set];
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x4000) {
        text += Array.from(bytes.subarray(i, i + 0x4000), (b) => table[b]).join("");
      }
      return { text, as: state.charsets[set] };
    }
  }

  async function showPreview(row, focus = true) {
    state.previewed = row;
    const all = new Uint8Array(await row.blob.slice(0, PREVIEW_BYTES).arrayBuffer());
    const { text, as } = decodeText(all);
    const notes = [];
    if (row.blob.size > PREVIEW_BYTES) notes.push(`The first ${PREVIEW_BYTES >> 20} MiB of ${row.blob.size} bytes.`);
    if (as) notes.push("Not UTF-8: the text is in the document's own set, shown as read in the one chosen below; the file keeps its bytes.");
    $("preview-set-field").hidden = !as;
    $("preview-heading").textContent = `Preview: ${row.result}`;
    $("preview-note").textContent = notes.join(" ");
    const body = $("preview-body");
    if (state.lastMarkdown) {
      const div = document.createElement("div");
      div.className = "markdown";
      div.innerHTML = renderMarkdown(text); // markdown-it escapes all HTML (html: false)
      body.replaceChildren(div);
    } else {
      const pre = document.createElement("pre");
      pre.textContent = text;
      body.replaceChildren(pre);
    }
    $("preview").hidden = false;
    if (focus) $("preview-heading").focus();
  }

  // ---- Zip of all ---------------------------------------------------------------------------
  function zipAll() {
    const files = state.rows.filter((r) => r.blob).map((r) => ({ name: r.result, blob: r.blob }));
    state.running = true;
    refreshButtons();
    setStatus("Zipping the results…");
    worker.postMessage({ type: "zip", files });
  }

  // ---- Wiring ---------------------------------------------------------------------------------
  function wire() {
    $("files").addEventListener("change", (e) => {
      addInputs([...e.target.files].map(fileInput));
      e.target.value = "";
    });
    $("folder").addEventListener("change", (e) => {
      addInputs(folderInputs([...e.target.files]));
      e.target.value = "";
    });
    $("sample").addEventListener("click", () => {
      const file = new File([fromBase64(bundled["sample.txt"])], "sample.txt", { type: "text/plain" });
      addInputs([fileInput(file)]);
    });
    $("clear").addEventListener("click", () => {
      state.inputs = [];
      describeChoice();
      refreshButtons();
    });
    $("convert").addEventListener("click", () => {
      state.lastMarkdown = radio("format") === "markdown";
      convert();
    });
    $("stop").addEventListener("click", stop);
    $("preview-set").addEventListener("change", () => {
      if (state.previewed) showPreview(state.previewed, false);
    });
    $("zip").addEventListener("click", zipAll);
    for (const el of document.querySelectorAll('input[name="format"], #charset, #table, #tags')) {
      el.addEventListener("change", refreshOptions);
    }
    const drop = $("drop");
    for (const target of [document.body]) {
      target.addEventListener("dragover", (e) => {
        e.preventDefault();
        drop.classList.add("over");
      });
      target.addEventListener("dragleave", () => drop.classList.remove("over"));
      target.addEventListener("drop", async (e) => {
        e.preventDefault();
        drop.classList.remove("over");
        addInputs(await droppedInputs(e.dataTransfer.items));
      });
    }
    refreshOptions();
    refreshButtons();
  }

  wire();
  startWorker();
})();
