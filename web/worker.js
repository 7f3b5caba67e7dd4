// The page's worker: walks the inputs as -o walks them, plans the results,
// converts each document with the module, and zips the results, so that
// the page stays responsive. tamrel.js and zip.js come before it (by
// importScripts when served, in the same script when the page is one file).
"use strict";

// A document of more bytes than this is refused: the module holds it and
// its result at once in at most 4 GiB.
const MOST_BYTES = 1024 ** 3;
const OUTSIDE_ARCHIVE = "its name leads out of the archive";
// The character set that the page gives for -c auto.
const AUTO = -2;
// A file read as it converts comes in slices of this size, the first one
// smaller so that converting starts soon, so many asked for at once.
const SLICE_BYTES = 2 << 20;
const FIRST_SLICE_BYTES = 1 << 20;
const SLICES_AHEAD = 8;

let tamrel = null;
const ready = (async () => {
  if (typeof loadTamrel === "undefined") importScripts("tamrel.js", "zip.js");
  const source = self.TAMREL_WASM ? self.TAMREL_WASM() : await (await fetch("tamrel.wasm")).arrayBuffer();
  tamrel = await loadTamrel(source);
  const charsets = tamrel.charsets();
  const characters = charsets.map((_, i) => tamrel.characters(i));
  postMessage({ type: "ready", charsets, characters, firstSlice: tamrel.canStream ? FIRST_SLICE_BYTES : 0 });
})().catch((e) => postMessage({ type: "error", message: String(e && e.message ? e.message : e) }));

// Names compared in the order of their UTF-8 bytes, which is the order of
// their code points.
function compareNames(a, b) {
  const p = [...a];
  const q = [...b];
  for (let i = 0; i < Math.min(p.length, q.length); i++) {
    const d = p[i].codePointAt(0) - q[i].codePointAt(0);
    if (d !== 0) return d;
  }
  return p.length - q.length;
}

function baseName(path) {
  return path.slice(path.lastIndexOf("/") + 1);
}

// A folder or a zip, walked: the files it holds that the filter takes, in
// the walk's order, as { read, path } with `path` below it.
function walk(files, globs, counts) {
  const taken = [];
  for (const f of files) {
    if (tamrel.takes(baseName(f.path), globs)) taken.push(f);
    else counts.leftOut++;
  }
  return taken.sort((a, b) => comparePaths(a.path, b.path));
}

// Paths compared as -o walks a folder: a folder's names in order, each
// subfolder walked where its name comes.
function comparePaths(a, b) {
  const x = a.split("/");
  const y = b.split("/");
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = compareNames(x[i], y[i]);
    if (d !== 0) return d;
  }
  return x.length - y.length;
}

// A zip entry as a walked file. Its name is a path below the archive,
// "\" read as "/"; one that leads out of it (a ".." in it) fails rather
// than give a result outside the tree, in the results' zip too.
function zipFile(zip, entry) {
  const parts = entry.name.replace(/\\/g, "/").split("/").filter((p) => p !== "" && p !== ".");
  const path = parts.join("/");
  if (parts.includes("..")) return { path, size: 0, fail: OUTSIDE_ARCHIVE };
  return { path, size: entry.size, read: () => TamrelZip.readEntry(zip, entry) };
}

function readFile(file) {
  return async () => new Uint8Array(await file.arrayBuffer());
}

// A file on disk is read as it converts, where the browser lets the module
// wait for its chunks; -c auto guesses from the head of one held whole.
function streamFile(file, first) {
  return () => new PageReader(file, first);
}

// The page reads a file for the converter, in slices, several at once, and
// hands each one over as it comes: this thread's own reading would stall
// while the module converts, the page's goes on meanwhile.
// Slice i's first byte.
function sliceStart(i) {
  return i === 0 ? 0 : Math.min(FIRST_SLICE_BYTES, SLICE_BYTES) + (i - 1) * SLICE_BYTES;
}
let readsAsked = 0;
// The slices asked for and not yet come, by "reading slice".
const slicesDue = new Map();

// A file's bytes in order, as a ReadableStream's reader gives them.
// `first`: the file is the first input of the run, whose first slice the
// page reads before it asks, with the tables.
class PageReader {
  constructor(file, first) {
    this.file = file;
    this.first = first;
    this.id = ++readsAsked;
    this.count = 0;
    while (sliceStart(this.count) < file.size) this.count++;
    this.slices = [];
    this.next = 0;
    for (let i = 0; i < Math.min(SLICES_AHEAD, this.count); i++) this.ask(i);
  }

  ask(i) {
    const due = new Promise((resolve, reject) => slicesDue.set(`${this.id} ${i}`, { resolve, reject }));
    due.catch(() => {}); // taken up by read, or dropped with the reading
    this.slices[i] = due;
    const end = Math.min(this.file.size, sliceStart(i + 1));
    const prefetched = this.first && i === 0;
    postMessage({ type: "read", id: this.id, index: i, file: this.file, start: sliceStart(i), end, prefetched });
  }

  read() {
    if (this.next >= this.count) return Promise.resolve({ done: true, value: undefined });
    const i = this.next++;
    if (i + SLICES_AHEAD < this.count) this.ask(i + SLICES_AHEAD);
    const due = this.slices[i];
    this.slices[i] = null;
    return due.then((buffer) => ({ done: false, value: new Uint8Array(buffer) }));
  }

  // The slices still to come are dropped when they come.
  releaseLock() {
    for (let i = this.next; i < this.count; i++) slicesDue.delete(`${this.id} ${i}`);
  }
}

// A slice the page read, or why it could not.
function sliceCame(m) {
  const key = `${m.id} ${m.index}`;
  const due = slicesDue.get(key);
  if (!due) return;
  slicesDue.delete(key);
  if (!m.error) due.resolve(m.buffer);
  else if (m.error.name === "RangeError") due.reject(new RangeError(m.error.message));
  else due.reject(Object.assign(new Error(m.error.message), { name: m.error.name }));
}

// The documents of every input: { document, below, walked, read, size }.
async function gather(inputs, globs, counts) {
  // As -o: a single folder gives its contents; of several, each keeps its name.
  const one = inputs.filter((i) => i.kind !== "document").length === 1;
  const docs = [];
  for (const input of inputs) {
    if (input.kind === "document") {
      docs.push({
        document: input.name,
        below: input.name,
        walked: false,
        read: readFile(input.file),
        stream: streamFile(input.file, input === inputs[0]),
        size: input.file.size,
      });
      continue;
    }
    // A folder, or a zip as a folder named as the archive without ".zip".
    let files;
    let folder = input.name;
    if (input.kind === "zip") {
      folder = input.name.replace(/\.zip$/i, "");
      try {
        const entries = await TamrelZip.listZip(input.file);
        files = entries.filter((e) => !e.folder).map((e) => zipFile(input.file, e));
      } catch (e) {
        docs.push({ document: input.name, below: input.name, walked: false, size: 0, fail: e.message || String(e) });
        continue;
      }
    } else {
      files = input.files.map((f) => ({ path: f.path, size: f.file.size, read: readFile(f.file), stream: streamFile(f.file, false) }));
    }
    for (const f of walk(files, globs, counts)) {
      docs.push({
        document: `${input.name}/${f.path}`,
        below: one ? f.path : `${folder}/${f.path}`,
        walked: true,
        read: f.read,
        stream: f.stream,
        size: f.size,
        fail: f.fail,
      });
    }
  }
  return docs;
}

function streamed(doc, o) {
  return tamrel.canStream && doc.stream && o.charset !== AUTO;
}

// A document's bytes, asked of the browser: null when it is not to be read
// (or is read as it converts).
function startReading(doc, o) {
  if (!doc || doc.fail || doc.size > MOST_BYTES || streamed(doc, o)) return null;
  const reading = doc.read();
  reading.catch(() => {}); // taken up by convertOne
  return reading;
}

// One document, whose bytes `reading` gives: converted, or its failure.
async function convertOne(doc, i, result, reading, o) {
  if (doc.fail) return { failed: true, codes: [], messages: tamrel.failure("read", doc.document, doc.fail) };
  if (doc.size > MOST_BYTES) return { failed: true, codes: [], messages: tamrel.failure("size", doc.document) };
  if (streamed(doc, o)) return convertStreamed(doc, result, i);
  let bytes;
  try {
    bytes = await reading;
  } catch (e) {
    return failedReading(doc, e);
  }
  try {
    const start = performance.now();
    const r = tamrel.convert(bytes, doc.document, result, true);
    return { ...r, ms: performance.now() - start };
  } catch (e) {
    if (e instanceof RangeError) return { failed: true, codes: [], messages: tamrel.failure("memory", doc.document) };
    throw e;
  }
}

function failedReading(doc, e) {
  const memory = e instanceof RangeError;
  return { failed: true, codes: [], messages: tamrel.failure(memory ? "memory" : "read", doc.document, memory ? "" : e.message) };
}

// Document `i`, its result's first parts handed to the page as they are
// converted: the page makes them Blobs while this thread converts on.
async function convertStreamed(doc, result, i) {
  const handOver = (part) => postMessage({ type: "part", i, part }, part instanceof Blob ? [] : [part.buffer]);
  try {
    const start = performance.now();
    const r = await tamrel.convertRead(doc.stream(), doc.document, result, true, handOver);
    return { ...r, ms: performance.now() - start };
  } catch (e) {
    if (e === tamrel.feed.error) return failedReading(doc, e);
    if (e instanceof RangeError) return { failed: true, codes: [], messages: tamrel.failure("memory", doc.document) };
    throw e;
  }
}

async function run(o) {
  await ready;
  const counts = { converted: 0, tildes: 0, failed: 0, leftOut: 0 };
  // -c auto: the sets the converted documents were read in.
  const sets = o.charset === AUTO ? { unsure: 0, noGuess: 0, readIn: tamrel.charsets().map(() => 0) } : null;
  const set = tamrel.configure(o);
  if (!set.ok) {
    postMessage({ type: "refused", messages: set.messages });
    return;
  }
  const docs = await gather(o.inputs, o.globs, counts);
  // What fails before it is read (a damaged zip, a name that leads out of
  // it) has no result to plan.
  const plan = tamrel.plan(docs.filter((d) => !d.fail), o.suffix);
  if (!plan.ok) {
    postMessage({ type: "refused", messages: set.messages + plan.messages });
    return;
  }
  let planned = 0;
  const results = docs.map((d) => (d.fail ? "" : plan.results[planned++]));
  postMessage({
    type: "plan",
    messages: set.messages,
    leftOut: counts.leftOut,
    docs: docs.map((d, i) => ({ document: d.document, result: results[i] })),
  });
  // None at all is a mistake, such as a wrong pattern: said as -o says it.
  if (docs.length === 0) {
    postMessage({ type: "end", before: tamrel.noDocuments(counts.leftOut), summary: tamrel.summary(0, 0, 0, 0, counts.leftOut), counts });
    return;
  }
  // The next document is read while one converts.
  let next = startReading(docs[0], o);
  for (let i = 0; i < docs.length; i++) {
    const reading = next;
    next = startReading(docs[i + 1], o);
    const r = await convertOne(docs[i], i, results[i], reading, o);
    if (r.failed) counts.failed++;
    else counts.converted++;
    if (!r.failed && r.tilde) counts.tildes++;
    if (!r.failed && sets) {
      if (r.unsure) sets.unsure++;
      if (r.set >= 0) sets.readIn[r.set]++;
      else sets.noGuess++;
    }
    const set = sets && !r.failed ? (r.set >= 0 ? tamrel.charsets()[r.set] : "") : null;
    postMessage({
      type: "result",
      i,
      failed: r.failed,
      tilde: !!r.tilde,
      unsure: !!r.unsure,
      set,
      codes: r.codes,
      messages: r.messages,
      blob: r.blob,
      ms: r.ms,
      times: r.times,
    });
  }
  const summary = tamrel.summary(counts.converted, counts.tildes, 0, counts.failed, counts.leftOut, sets);
  postMessage({ type: "end", summary, counts });
}

async function zip(files) {
  try {
    const blob = await TamrelZip.writeZip(files, (i) => postMessage({ type: "zip-progress", done: i + 1 }));
    postMessage({ type: "zipped", blob });
  } catch (e) {
    postMessage({ type: "zip-failed", message: e.message || String(e) });
  }
}

onmessage = (e) => {
  const m = e.data;
  if (m.type === "slice") return sliceCame(m);
  const job = m.type === "run" ? run(m.options) : m.type === "zip" ? zip(m.files) : Promise.resolve();
  job.catch((err) => postMessage({ type: "error", message: String(err && err.message ? err.message : err) }));
};
