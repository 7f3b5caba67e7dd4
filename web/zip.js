// Zip archives read and written with the browser's own deflate
// (DecompressionStream and CompressionStream, "deflate-raw"): the entries
// of a dropped .zip, and the results as one .zip. Stored and deflated
// entries are read, Zip64 sizes and offsets included; each entry's CRC-32
// is checked. Written entries are deflated, names in UTF-8.
"use strict";

(function (root) {
  const LOCAL = 0x04034b50;
  const CENTRAL = 0x02014b50;
  const END = 0x06054b50;
  const END64 = 0x06064b50;
  const END64_LOCATOR = 0x07064b50;
  const ZIP64_EXTRA = 0x0001;
  const STORED = 0;
  const DEFLATED = 8;
  const UTF8_NAMES = 0x0800;
  const MAX32 = 0xffffffff;
  const MAX16 = 0xffff;
  const END_LEN = 22;
  const MAX_COMMENT = 0xffff;
  const VERSION = 20;
  // Names without the UTF-8 flag are in code page 437, as zip tools wrote them.
  const CP437_HIGH =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

  class ZipError extends Error {}

  const CRC_TABLE = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes, crc = 0) {
    let c = ~crc >>> 0;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  function decodeName(bytes, utf8) {
    if (utf8) return new TextDecoder().decode(bytes);
    let s = "";
    for (const b of bytes) s += b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80];
    return s;
  }

  async function slice(blob, start, end) {
    return new Uint8Array(await blob.slice(start, end).arrayBuffer());
  }

  function view(bytes) {
    return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  function u64(v, at) {
    return v.getUint32(at, true) + v.getUint32(at + 4, true) * 2 ** 32;
  }

  // The end record: where the central directory is and how many entries.
  async function findDirectory(blob) {
    const tailStart = Math.max(0, blob.size - END_LEN - MAX_COMMENT);
    const tail = await slice(blob, tailStart, blob.size);
    const v = view(tail);
    for (let i = tail.length - END_LEN; i >= 0; i--) {
      if (v.getUint32(i, true) !== END) continue;
      let count = v.getUint16(i + 10, true);
      let size = v.getUint32(i + 12, true);
      let offset = v.getUint32(i + 16, true);
      const locator = i - 20;
      if (locator >= 0 && v.getUint32(locator, true) === END64_LOCATOR) {
        const at = u64(v, locator + 8);
        const end64 = view(await slice(blob, at, at + 56));
        if (end64.getUint32(0, true) !== END64) throw new ZipError("no Zip64 end record");
        count = u64(end64, 32);
        size = u64(end64, 40);
        offset = u64(end64, 48);
      }
      return { count, size, offset };
    }
    throw new ZipError("no end record: not a zip archive");
  }

  // Sizes and offset that did not fit in 32 bits, from the Zip64 field.
  function zip64Values(extra, entry) {
    const v = view(extra);
    for (let i = 0; i + 4 <= extra.length; ) {
      const id = v.getUint16(i, true);
      const len = v.getUint16(i + 2, true);
      if (id === ZIP64_EXTRA) {
        let at = i + 4;
        for (const key of ["size", "compressedSize", "offset"]) {
          if (entry[key] === MAX32 && at + 8 <= i + 4 + len) {
            entry[key] = u64(v, at);
            at += 8;
          }
        }
      }
      i += 4 + len;
    }
  }

  // The entries of a zip archive held in `blob`: { name, size,
  // compressedSize, method, crc, offset, folder }.
  async function listZip(blob) {
    const dir = await findDirectory(blob);
    const bytes = await slice(blob, dir.offset, dir.offset + dir.size);
    const v = view(bytes);
    const entries = [];
    let at = 0;
    for (let n = 0; n < dir.count; n++) {
      if (at + 46 > bytes.length || v.getUint32(at, true) !== CENTRAL) throw new ZipError("a damaged central directory");
      const flags = v.getUint16(at + 8, true);
      const nameLen = v.getUint16(at + 28, true);
      const extraLen = v.getUint16(at + 30, true);
      const commentLen = v.getUint16(at + 32, true);
      const nameBytes = bytes.subarray(at + 46, at + 46 + nameLen);
      const entry = {
        name: decodeName(nameBytes, (flags & UTF8_NAMES) !== 0),
        method: v.getUint16(at + 10, true),
        crc: v.getUint32(at + 16, true),
        compressedSize: v.getUint32(at + 20, true),
        size: v.getUint32(at + 24, true),
        offset: v.getUint32(at + 42, true),
        encrypted: (flags & 1) !== 0,
      };
      zip64Values(bytes.subarray(at + 46 + nameLen, at + 46 + nameLen + extraLen), entry);
      entry.folder = entry.name.endsWith("/");
      entries.push(entry);
      at += 46 + nameLen + extraLen + commentLen;
    }
    return entries;
  }

  // All of a stream's bytes; a ZipError past `most` of them.
  async function streamBytes(stream, most = Infinity) {
    const chunks = [];
    let length = 0;
    const reader = stream.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      length += value.length;
      if (length > most) {
        reader.cancel();
        throw new ZipError("more bytes than its header says");
      }
    }
    const out = new Uint8Array(length);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  // An entry's bytes, its CRC-32 checked; a ZipError when they can't be had.
  async function readEntry(blob, entry) {
    if (entry.encrypted) throw new ZipError("encrypted");
    if (entry.method !== STORED && entry.method !== DEFLATED)
      throw new ZipError(`compressed by method ${entry.method}, which the page can't read`);
    const local = view(await slice(blob, entry.offset, entry.offset + 30));
    if (local.byteLength < 30 || local.getUint32(0, true) !== LOCAL) throw new ZipError("a damaged local header");
    const start = entry.offset + 30 + local.getUint16(26, true) + local.getUint16(28, true);
    const data = blob.slice(start, start + entry.compressedSize);
    let bytes;
    if (entry.method === STORED) {
      bytes = new Uint8Array(await data.arrayBuffer());
    } else {
      // Inflated no further than the size its header gives.
      try {
        bytes = await streamBytes(data.stream().pipeThrough(new DecompressionStream("deflate-raw")), entry.size);
      } catch (e) {
        throw e instanceof ZipError ? e : new ZipError("damaged compressed data");
      }
    }
    if (bytes.length !== entry.size || crc32(bytes) !== entry.crc) throw new ZipError("its CRC-32 does not match");
    return bytes;
  }

  function dosTime(date) {
    const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
    const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
    return { time, day };
  }

  function header(signature, fields) {
    const size = 4 + fields.reduce((n, [bytes]) => n + bytes, 0);
    const v = new DataView(new ArrayBuffer(size));
    v.setUint32(0, signature, true);
    let at = 4;
    for (const [bytes, value] of fields) {
      if (bytes === 2) v.setUint16(at, value, true);
      else v.setUint32(at, value, true);
      at += bytes;
    }
    return new Uint8Array(v.buffer);
  }

  // A zip archive (a Blob) of `files`, [{ name, blob }] in this order, each
  // deflated. `onFile(i)` is told as each is done.
  async function writeZip(files, onFile) {
    const parts = [];
    const central = [];
    let offset = 0;
    const { time, day } = dosTime(new Date());
    for (let i = 0; i < files.length; i++) {
      const name = new TextEncoder().encode(files[i].name);
      const bytes = new Uint8Array(await files[i].blob.arrayBuffer());
      const crc = crc32(bytes);
      const packed = await streamBytes(new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw")));
      if (offset + packed.length > MAX32 || files.length >= MAX16) throw new ZipError("too large for one zip archive");
      const common = [
        [2, UTF8_NAMES],
        [2, DEFLATED],
        [2, time],
        [2, day],
        [4, crc],
        [4, packed.length],
        [4, bytes.length],
        [2, name.length],
      ];
      const local = header(LOCAL, [[2, VERSION], ...common, [2, 0]]);
      parts.push(local, name, packed);
      central.push(header(CENTRAL, [[2, VERSION], [2, VERSION], ...common, [2, 0], [2, 0], [2, 0], [2, 0], [4, 0], [4, offset]]), name);
      offset += local.length + name.length + packed.length;
      if (onFile) onFile(i);
    }
    const dirSize = central.reduce((n, p) => n + p.length, 0);
    const end = header(END, [[2, 0], [2, 0], [2, files.length], [2, files.length], [4, dirSize], [4, offset], [2, 0]]);
    return new Blob([...parts, ...central, end], { type: "application/zip" });
  }

  root.TamrelZip = { listZip, readEntry, writeZip, crc32, ZipError };
  if (typeof module !== "undefined" && module.exports) module.exports = root.TamrelZip;
})(typeof self !== "undefined" ? self : globalThis);
