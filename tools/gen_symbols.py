#!/usr/bin/env python3
"""Writes src/markdown/unicode_symbols.h: the ranges of the Unicode symbols above ASCII.

    python3 tools/gen_symbols.py src/markdown/unicode_symbols.h

CommonMark from 0.31 on counts the symbols (general categories Sc, Sk, Sm
and So) as punctuation beside emphasis markers; earlier readers count them
as letters. The ranges come from Python's unicodedata; a test regenerates
them with the same Unicode version and compares them with the committed file.
"""

import sys
import unicodedata

PER_LINE = 4


def symbol_ranges():
    ranges = []
    for c in range(0x80, sys.maxunicode + 1):
        if unicodedata.category(chr(c))[0] != "S":
            continue
        if ranges and ranges[-1][1] == c - 1:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    return ranges


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_symbols.py OUT")
    ranges = symbol_ranges()
    cells = ["{0x%X, 0x%X}," % (low, high) for low, high in ranges]
    lines = [
        "// Written by tools/gen_symbols.py from Unicode %s; do not edit."
        % unicodedata.unidata_version,
        "// The Unicode symbols (Sc, Sk, Sm, So) above ASCII, as ranges in order.",
        "#ifndef TAMREL_UNICODE_SYMBOLS_H",
        "#define TAMREL_UNICODE_SYMBOLS_H",
        "",
        "namespace tamrel {",
        "",
        "struct SymbolRange {",
        "    char32_t low;",
        "    char32_t high;",
        "};",
        "",
        "// clang-format off",
        "inline constexpr SymbolRange kUnicodeSymbols[] = {",
    ]
    for i in range(0, len(cells), PER_LINE):
        lines.append("    " + " ".join(cells[i:i + PER_LINE]))
    lines += [
        "};",
        "// clang-format on",
        "",
        "}  // namespace tamrel",
        "",
        "#endif",
    ]
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
