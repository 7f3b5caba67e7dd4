// The converter's WebAssembly module, loaded without any glue: the page's
// worker and the tests under node both take it from here.
"use strict";

(function (root) {
  const FAILED = 1;
  const TILDE_USED = 2;
  const UNSURE = 4;
  const NO_SET = -1;
  // While a document is read as it converts: how many of the result's full
  // pieces (of a MiB) are taken out at a time; how many may wait for a
  // spent chunk's buffer before they are made a Blob here; how many spent
  // buffers are kept.
  const GROUP_PIECES = 2;
  const MOST_PIECES_WAITING = 8;
  const MOST_SPARE = 4;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // With WebAssembly's promise integration the module waits, suspended,
  // for the file's next chunk, so that the browser reads while it converts.
  const CAN_SUSPEND = typeof WebAssembly.Suspending === "function" && typeof WebAssembly.promising === "function";

  // The chunks of the document being read, handed to the module as it asks.
  class Feed {
    start(reader, tamrel) {
      // The times (ms) spent waiting for the file: for its first bytes, and in all.
      const times = { start: performance.now(), first: 0, waited: 0 };
      Object.assign(this, { reader, tamrel, chunk: null, at: 0, error: null, times });
    }

    // Bytes copied to `buf`: at once when a chunk is at hand, else a promise.
    more(buf, cap) {
      if (this.chunk && this.at < this.chunk.length) return this.copy(buf, cap);
      const next = this.reader.read();
      const asked = performance.now();
      return next.then(
        ({ done, value }) => {
          const came = performance.now();
          if (!this.chunk) this.times.first = came - this.times.start;
          this.times.waited += came - asked;
          if (done) return 0;
          this.chunk = value;
          this.at = 0;
          return this.copy(buf, cap);
        },
        (e) => {
          this.error = e;
          return -1;
        },
      );
    }

    copy(buf, cap) {
      this.tamrel.takeFullPieces();
      const n = Math.min(cap, this.chunk.length - this.at);
      this.tamrel.bytes().set(this.chunk.subarray(this.at, this.at + n), buf);
      this.at += n;
      if (this.at === this.chunk.length) this.tamrel.spent(this.chunk);
      return n;
    }
  }

  // The imports the standalone module has: the next bytes of a document
  // read as it converts; it is told when its memory grew (nothing to do:
  // views are made anew for each call), and never exits on its own.
  function imports(feed) {
    const more = (buf, cap) => feed.more(buf, cap);
    return {
      env: {
        tamrel_read_more: CAN_SUSPEND ? new WebAssembly.Suspending(more) : () => -1,
        emscripten_notify_memory_growth() {},
      },
      wasi_snapshot_preview1: {
        proc_exit(code) {
          throw new Error("the converter stopped with status " + code);
        },
      },
    };
  }

  class Tamrel {
    constructor(instance, feed) {
      this.x = instance.exports;
      this.x._initialize();
      this.feed = feed;
      // Whether convertRead can be used.
      this.canStream = CAN_SUSPEND;
      if (CAN_SUSPEND) this.convertSuspending = WebAssembly.promising(this.x.tamrel_convert_read);
    }

    bytes() {
      return new Uint8Array(this.x.memory.buffer);
    }

    // Copies `data` (bytes) into the module's memory; the caller frees it.
    put(data) {
      const p = this.x.tamrel_alloc(data.length);
      if (p === 0) return 0;
      this.bytes().set(data, p);
      return p;
    }

    putString(s) {
      const b = encoder.encode(s + "\0");
      return this.put(b);
    }

    string(p) {
      const mem = this.bytes();
      let end = p;
      while (mem[end] !== 0) end++;
      return decoder.decode(mem.subarray(p, end));
    }

    messages() {
      const p = this.x.tamrel_messages();
      const n = this.x.tamrel_messages_size();
      return decoder.decode(this.bytes().slice(p, p + n));
    }

    charsets() {
      const names = [];
      const n = this.x.tamrel_charset_count();
      for (let i = 0; i < n; i++) names.push(this.string(this.x.tamrel_charset_name(i)));
      return names;
    }

    // The characters of set `index` for each of its 256 bytes.
    characters(index) {
      const p = this.x.tamrel_set_characters(index);
      const mem = this.bytes();
      const out = [];
      for (let b = 0; b < 256; b++) out.push(decoder.decode(mem.subarray(p + 4 * b + 1, p + 4 * b + 1 + mem[p + 4 * b])));
      return out;
    }

    // A run's options: { table, tags, tagsName, charset, decimal, lf,
    // markdown, quiet, drop }; tables and the drop list as bytes, the sets
    // as indexes into charsets() or -1 (none), the charset also -2 (auto).
    configure(o) {
      const held = [];
      const hold = (p) => (held.push(p), p);
      try {
        const table = hold(this.put(o.table || new Uint8Array(0)));
        const tags = o.tags ? hold(this.put(o.tags)) : 0;
        const tagsName = hold(this.putString(o.tagsName || "tags"));
        const drop = hold(this.put(o.drop || new Uint8Array(0)));
        const flags = (o.lf ? 1 : 0) | (o.markdown ? 2 : 0) | (o.quiet ? 4 : 0);
        const charset = o.charset === undefined ? NO_SET : o.charset;
        const decimal = o.decimal === undefined ? NO_SET : o.decimal;
        const status = this.x.tamrel_configure(
          table, o.table ? o.table.length : 0, tags, o.tags ? o.tags.length : 0, tagsName,
          charset, decimal, flags, drop, o.drop ? o.drop.length : 0);
        return { ok: status === 0, messages: this.messages() };
      } finally {
        for (const p of held) this.x.tamrel_free(p);
      }
    }

    // One document: { failed, tilde, unsure, set, messages, codes, pieces,
    // blob } with the result's bytes in pieces (copies), or with `asBlob`
    // as one Blob; none when it failed.
    convert(data, inName, outName, asBlob = false) {
      const doc = this.put(data);
      if (doc === 0) return { failed: true, tilde: false, codes: [], pieces: [], messages: this.failure("memory", inName) };
      const names = [this.putString(inName), this.putString(outName)];
      try {
        return this.taken(this.x.tamrel_convert(doc, data.length, names[0], names[1]), asBlob);
      } finally {
        this.x.tamrel_free(doc);
        for (const p of names) this.x.tamrel_free(p);
      }
    }

    // As convert, the document read from `reader` (its chunks of bytes in
    // order, as a ReadableStream's reader gives them) while it converts;
    // only when canStream, and never with the charset guessed. A failure to
    // read is thrown, as reading whole throws. With `handOver`, the
    // result's first bytes are given to it as they are converted, in
    // order, each part a Blob or bytes in a buffer of their own (to be
    // transferred, so that the page can make them a Blob meanwhile); the
    // result's blob then holds the rest.
    async convertRead(reader, inName, outName, asBlob = false, handOver = null) {
      const names = [this.putString(inName), this.putString(outName)];
      this.feed.start(reader, this);
      this.early = asBlob ? { blobs: [], pieces: 0, handOver, spare: [] } : null;
      try {
        const status = await this.convertSuspending(names[0], names[1]);
        if (this.feed.error) {
          this.x.tamrel_release();
          throw this.feed.error;
        }
        const converted = performance.now();
        const r = this.taken(status, asBlob);
        const { start, first, waited } = this.feed.times;
        r.times = { first, waited, converting: converted - start - waited, taking: performance.now() - converted };
        return r;
      } finally {
        this.early = null;
        reader.releaseLock();
        for (const p of names) this.x.tamrel_free(p);
      }
    }

    // A chunk of the document, all copied into the module: its buffer can
    // carry a part of the result to the page. Its memory is the browser's
    // already; a new buffer's costs as much to fill as a Blob's.
    spent(chunk) {
      const early = this.early;
      if (!early || !early.handOver || early.spare.length >= MOST_SPARE) return;
      if (chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength) early.spare.push(chunk.buffer);
    }

    // The result's full pieces, a few at a time, while a document read as it
    // converts is converted (the last piece still grows), so that the
    // browser takes them in meanwhile, not all at the end: into a spent
    // chunk's buffer for the page, or else as one Blob. Each Blob has a cost
    // of its own, so that one a piece would cost more.
    takeFullPieces() {
      const early = this.early;
      if (!early) return;
      const full = this.x.tamrel_piece_count() - 1;
      if (full - early.pieces < GROUP_PIECES) return;
      const room = this.x.tamrel_piece_size(early.pieces) * GROUP_PIECES;
      const spare = early.spare.findIndex((b) => b.byteLength >= room);
      if (spare >= 0) {
        const buffer = early.spare.splice(spare, 1)[0];
        const bytes = new Uint8Array(buffer);
        let at = 0;
        for (; early.pieces < full && at + this.x.tamrel_piece_size(early.pieces) <= buffer.byteLength; early.pieces++) {
          const piece = this.piece(early.pieces);
          bytes.set(piece, at);
          at += piece.length;
        }
        early.handOver(new Uint8Array(buffer, 0, at));
        return;
      }
      if (early.handOver && full - early.pieces < MOST_PIECES_WAITING) return;
      const pieces = [];
      for (let i = early.pieces; i < full; i++) pieces.push(this.piece(i));
      const blob = new Blob(pieces);
      early.pieces = full;
      if (early.handOver) early.handOver(blob);
      else early.blobs.push(blob);
    }

    piece(i) {
      const p = this.x.tamrel_piece(i);
      return this.bytes().subarray(p, p + this.x.tamrel_piece_size(i));
    }

    // What the last conversion gave, its status `status`.
    taken(status, asBlob) {
      const pieces = asBlob && this.early ? this.early.blobs : [];
      const codes = (status & FAILED) === 0 ? this.unmatched() : [];
      if ((status & FAILED) === 0) {
        const n = this.x.tamrel_piece_count();
        for (let i = asBlob && this.early ? this.early.pieces : 0; i < n; i++) {
          const piece = this.piece(i);
          pieces.push(asBlob ? piece : piece.slice());
        }
      }
      // A Blob copies the bytes it is made of: made from the module's
      // memory, the result is copied once.
      const blob = asBlob && (status & FAILED) === 0 ? new Blob(pieces) : null;
      this.x.tamrel_release();
      return {
        failed: (status & FAILED) !== 0,
        tilde: (status & TILDE_USED) !== 0,
        unsure: (status & UNSURE) !== 0,
        set: this.x.tamrel_guessed_set(),
        messages: this.messages(),
        codes,
        pieces: asBlob ? [] : pieces,
        blob,
      };
    }

    // The message of a document that failed outside the module: `what`
    // "read" (with a reason or none), "memory" or "size".
    failure(what, name, reason) {
      const n = this.putString(name);
      const r = this.putString(reason || "");
      try {
        const kinds = { read: 0, memory: 1, size: 2 };
        return this.string(this.x.tamrel_failure(kinds[what], n, r));
      } finally {
        this.x.tamrel_free(n);
        this.x.tamrel_free(r);
      }
    }

    // NUL-ended strings one after another, in the module's memory.
    putStrings(list) {
      return this.put(encoder.encode(list.map((s) => s + "\0").join("")));
    }

    // Whether a walked file named `name` is taken: *.txt, or one of `globs`.
    takes(name, globs) {
      const n = this.putString(name);
      const g = this.putStrings(globs.length ? globs : [""]);
      try {
        return this.x.tamrel_takes(n, g, globs.length) === 1;
      } finally {
        this.x.tamrel_free(n);
        this.x.tamrel_free(g);
      }
    }

    // The results of `docs` ({ document, below, walked }) as -o plans them:
    // { ok, results, messages }.
    plan(docs, suffix) {
      const list = this.putStrings(docs.flatMap((d) => [d.document, d.below, d.walked ? "1" : "0"]).concat([""]));
      const sfx = this.putString(suffix || "");
      try {
        const status = this.x.tamrel_plan(list, docs.length, sfx);
        if (status !== 0) return { ok: false, results: [], messages: this.messages() };
        const p = this.x.tamrel_results();
        const text = decoder.decode(this.bytes().slice(p, p + this.x.tamrel_results_size()));
        const results = text.split("\0");
        results.pop();
        return { ok: true, results, messages: "" };
      } finally {
        this.x.tamrel_free(list);
        this.x.tamrel_free(sfx);
      }
    }

    // The codes of the last document written as ~: [{ code, times }].
    unmatched() {
      const codes = [];
      const n = this.x.tamrel_unmatched_count();
      for (let i = 0; i < n; i++) {
        const p = this.x.tamrel_unmatched_code(i);
        const code = decoder.decode(this.bytes().slice(p, p + this.x.tamrel_unmatched_code_size(i)));
        codes.push({ code, times: this.x.tamrel_unmatched_times(i) });
      }
      return codes;
    }

    // The line before the summary when the inputs gave no document.
    noDocuments(leftOut) {
      return this.string(this.x.tamrel_no_documents(leftOut));
    }

    // The summary line; with `sets` (-c auto: { unsure, noGuess, readIn },
    // readIn a count for each of charsets()) those too.
    summary(converted, withTildes, skipped, failed, leftOut, sets) {
      let readIn = 0;
      if (sets) {
        readIn = this.x.tamrel_alloc(4 * sets.readIn.length);
        new Uint32Array(this.x.memory.buffer, readIn, sets.readIn.length).set(sets.readIn);
      }
      try {
        return this.string(
          this.x.tamrel_summary(converted, withTildes, skipped, failed, leftOut || 0, sets ? 1 : 0,
            sets ? sets.unsure : 0, sets ? sets.noGuess : 0, readIn));
      } finally {
        if (readIn) this.x.tamrel_free(readIn);
      }
    }
  }

  // `source`: the module's bytes or a compiled WebAssembly.Module.
  async function loadTamrel(source) {
    const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
    const feed = new Feed();
    const instance = await WebAssembly.instantiate(module, imports(feed));
    return new Tamrel(instance, feed);
  }

  root.loadTamrel = loadTamrel;
  if (typeof module !== "undefined" && module.exports) module.exports = { loadTamrel };
})(typeof self !== "undefined" ? self : globalThis);
