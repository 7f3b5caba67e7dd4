#!/usr/bin/env python3
"""Writes src/guess/guess_model.h: the letter pairs that -c auto weighs a text by.

    python3 tools/gen_guess_model.py tools/ventura-international.tsv src/guess/guess_model.h
    python3 tools/gen_guess_model.py --check tools/ventura-international.tsv src/guess/guess_model.h OUT

The text comes from the translated message catalogues (.mo files under
/usr/share/locale/LANG/LC_MESSAGES) of the Debian packages in TRAINING; the
catalogues of those in HELD_OUT, like the manual pages, are kept for the
tests that measure the guess. The header names each package and version
it was made from. With --check, the model is made again into OUT and
compared with the committed one, but only where the same packages are
installed: elsewhere the check says "skipped" and passes.

What the model holds, per language: the letters it uses beyond ASCII, what
each costs after each other symbol (ASCII letters folded to a-z, everything
else of ASCII one "boundary"), in quarter bits, and the sets it can be
written in. Per set: the symbol of each byte from 128 on, and which bytes
are small letters, capitals and letters of another script than Latin. For
all: what a symbol not a language's own costs in it, and what the letters
side by side that running text hardly has cost (a small letter before a
capital, a Latin letter beside another script's, a letter after a digit),
each as often as the text has it.
"""

import collections
import glob
import math
import os
import re
import struct
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charsets  # noqa: E402

# Languages of the model: a name and the locale folders their text is in.
LANGUAGES = (
    ("de", ("de",)), ("fr", ("fr",)), ("es", ("es",)), ("it", ("it",)),
    ("pt", ("pt", "pt_BR")), ("nl", ("nl",)), ("sv", ("sv",)), ("da", ("da",)),
    ("nb", ("nb", "nn")), ("fi", ("fi",)), ("is", ("is",)), ("ca", ("ca",)),
    ("gl", ("gl",)), ("ga", ("ga",)), ("cy", ("cy",)),
    ("pl", ("pl",)), ("cs", ("cs",)), ("sk", ("sk",)), ("hu", ("hu",)),
    ("sl", ("sl",)), ("hr", ("hr", "bs")), ("ro", ("ro",)),
    ("lt", ("lt",)), ("lv", ("lv",)), ("et", ("et",)), ("tr", ("tr",)),
    ("eo", ("eo",)),
    ("el", ("el",)),
    ("ru", ("ru",)), ("uk", ("uk",)), ("be", ("be",)), ("bg", ("bg",)),
    ("sr", ("sr",)), ("mk", ("mk",)),
    ("he", ("he",)), ("ar", ("ar",)), ("th", ("th",)),
)
# The packages whose catalogues the model is made from, named so that a
# package installed later does not change it. Not iso-codes or xkb-data:
# names of places, languages and keyboards of the whole world are no one
# language's running text.
TRAINING = (
    "adduser", "appstream", "apt", "at-spi2-common", "bash", "binutils-common", "coreutils", "diffutils",
    "dpkg", "findutils", "fp-utils-3.2.2", "gettext", "gettext-base", "git", "gnucobol3", "gnupg-l10n",
    "grep", "krb5-locales", "libapt-pkg6.0", "libavahi-common-data", "libc-l10n", "libdpkg-perl", "libelf1",
    "libexif12", "libgdk-pixbuf2.0-common", "libgnutls30", "libgphoto2-port12",
    "libgstreamer-plugins-base1.0-0", "libgstreamer1.0-0", "libgtk2.0-common", "libidn2-0",
    "libpam-runtime", "libpq5", "login", "make", "man-db", "net-tools", "packagekit", "polkitd",
    "postgresql-15", "postgresql-client-15", "procps", "psmisc", "python-apt-common", "sed",
    "shared-mime-info", "software-properties-common", "sysstat", "systemd", "tar", "wget", "xdg-user-dirs",
    "xz-utils",
)
# Their catalogues are the tests' text, never the model's.
HELD_OUT = ("libglib2.0-data", "gsettings-desktop-schemas")
# Characters taken from one catalogue, and from one language in all.
PER_CATALOGUE = 60000
PER_LANGUAGE = 1500000
# A letter of a language is one it uses at least so often.
LEAST_COUNT = 5
LEAST_SHARE = 5e-5
# A language is written in a set that holds this share of its letters.
LEAST_COVERED = 0.98
# A pair is listed when it costs at least this much less than the letter
# alone after the one before it would.
LEAST_SAVING = 4
# A character that no language uses so often in all is any other one.
POOLED_LEAST = 5
# What a symbol that is not a language's own costs in it, in bits: a
# character of another language what the training text says of a letter
# (or a sign) not a language's own, and of this one among those of all
# languages, at most LETTER_CAP for a letter and the cost of its kind for a
# sign; any other character; another sign of Latin-1, which Western text
# has; one drawn with; a control or a byte the set leaves undefined.
LETTER_CAP = 24
OTHER_BITS = 22
LATIN_SIGN_BITS = 20
DRAWING_BITS = 28
BAD_BITS = 32
LATIN_SIGNS = {chr(c) for c in range(0xA1, 0xC0)} | {"×", "÷"}
# Arrows, mathematical signs, technical signs, boxes, blocks and shapes:
# what the DOS pages draw with rather than write.
DRAWING_FROM, DRAWING_TO = 0x2190, 0x2600
# Costs are in quarter bits, one byte each.
UNITS_PER_BIT = 4
MOST_COST = 255
# The weight of the letter alone behind a pair seen rarely (Witten-Bell
# would be per symbol; one constant is enough here).
BACKOFF_WEIGHT = 2.0
PER_LINE = 16

# ASCII pairs, which tell the language, cost whole bits, at most 15, two to
# a byte.
ASCII_MOST_BITS = 15

# Text in any language quotes English (names, commands, options): an ASCII
# pair is as likely in it as in English by this share.
ENGLISH = ("en_GB", "en_AU", "en_CA")
ENGLISH_SHARE = 0.5

# Forms of one letter that code pages write differently: s and t with
# comma below (Romanian, Unicode) and with cedilla (the older sets).
SAME_LETTER = {"ș": "ş", "ț": "ţ"}

FORMAT = re.compile(r"%(\d+\$)?[-+ #0']*(\d+|\*)?(\.(\d+|\*))?[hlLqjzt]*[a-zA-Z%]")
MARKUP = re.compile(r"<[^<>]{0,40}>|&[a-z]+;|\\[nt]")
ACCELERATOR = re.compile(r"[_&](?=\w)")


def fail(message):
    sys.exit("gen_guess_model: " + message)


# ---- Catalogues ----------------------------------------------------------------


def read_mo(path):
    """The translations of a GNU .mo file, each plural form on its own."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 28:
        return []
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic == 0x950412DE else ">" if magic == 0xDE120495 else None
    if endian is None:
        return []
    count, _, table = struct.unpack(endian + "III", data[8:20])
    charset = "utf-8"
    texts = []
    for i in range(count):
        length, offset = struct.unpack(endian + "II", data[table + 8 * i:table + 8 * i + 8])
        raw = data[offset:offset + length]
        if i == 0 and length > 0 and b"Content-Type" in raw:
            m = re.search(rb"charset=([-\w]+)", raw)
            if m:
                charset = m.group(1).decode("ascii")
            continue
        try:
            texts.extend(raw.decode(charset).split("\0"))
        except (UnicodeDecodeError, LookupError):
            continue
    return texts


def owners():
    """Catalogue path -> package, from dpkg's file lists."""
    found = {}
    for listing in sorted(glob.glob("/var/lib/dpkg/info/*.list")):
        package = os.path.basename(listing)[:-5].split(":")[0]
        with open(listing, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("/usr/share/locale/") and line.endswith(".mo\n"):
                    found[line[:-1]] = package
    return found


def versions(packages):
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n"] + sorted(packages),
                         capture_output=True, text=True, check=False).stdout
    return sorted(line for line in out.splitlines() if line)


def catalogues(folders, owned):
    for folder in folders:
        for path in sorted(glob.glob(f"/usr/share/locale/{folder}/LC_MESSAGES/*.mo")):
            package = owned.get(path)
            if package in TRAINING:
                yield path, package


def clean(text):
    text = FORMAT.sub(" ", text)
    text = MARKUP.sub(" ", text)
    text = ACCELERATOR.sub("", text)
    return unicodedata.normalize("NFC", text)


def language_text(folders, owned, used):
    pieces, total = [], 0
    for path, package in catalogues(folders, owned):
        taken = 0
        for t in read_mo(path):
            t = clean(t)
            pieces.append(t)
            taken += len(t) + 1
            if taken >= PER_CATALOGUE:
                break
        used.add(package)
        total += taken
        if total >= PER_LANGUAGE:
            break
    return "\n".join(pieces)


# ---- Symbols ---------------------------------------------------------------------------

BOUNDARY = " "


def symbol(ch):
    """Letters in small letters, ASCII other than letters and the no-break
    space one boundary, every other character itself; SAME_LETTER as one."""
    if ch < "\x80":
        return ch.lower() if ch.isalpha() else BOUNDARY
    if ch == "\xa0":
        return BOUNDARY
    small = ch.lower()
    if len(small) == 1:
        ch = small
    return SAME_LETTER.get(ch, ch)


ASCII_SYMBOLS = BOUNDARY + "abcdefghijklmnopqrstuvwxyz"


# ---- The sets --------------------------------------------------------------------------


def sets(ventura_tsv):
    """[(enum name, {byte: character})] in the order of the Charset enum,
    UTF-8 left out (it is never weighed)."""
    out = [("ventura", gen_charsets.ventura(ventura_tsv))]
    for page in gen_charsets.CODE_PAGES:
        out.append((page, gen_charsets.code_page(page)))
    return [(name, {128 + i: chr(p) for i, p in enumerate(table) if p != 0}) for name, table in out]


ENUM_ORDER_UTF8_AT = 1  # utf8 stands second in the enum


def enum_index(position):
    return position if position < ENUM_ORDER_UTF8_AT else position + 1


# ---- The model --------------------------------------------------------------------------


def count(text):
    symbols = "".join(symbol(c) for c in text)
    return collections.Counter(symbols), collections.Counter(zip(symbols, symbols[1:]))


def cost(p):
    return min(MOST_COST, max(0, round(-math.log2(p) * UNITS_PER_BIT)))


def letters_of(unigrams, encodable):
    total = sum(n for s, n in unigrams.items() if s not in ASCII_SYMBOLS)
    return sorted(s for s, n in unigrams.items()
                  if s not in ASCII_SYMBOLS and s in encodable and n >= LEAST_COUNT and n >= LEAST_SHARE * total)


def written_in(unigrams, letters, set_symbols):
    """The sets whose characters hold LEAST_COVERED of the language's letters."""
    letter_total = sum(unigrams[s] for s in letters if s.isalpha())
    found = []
    for position, symbols in enumerate(set_symbols):
        held = sum(unigrams[s] for s in letters if s.isalpha() and s in symbols)
        if letter_total == 0 or held >= LEAST_COVERED * letter_total:
            found.append(enum_index(position))
    return found


def kind(s):
    """What a symbol is: a boundary, an ASCII letter, another letter, a sign."""
    if s == BOUNDARY:
        return 0
    if s in ASCII_SYMBOLS:
        return 1
    return 2 if s.isalpha() else 3


KINDS = 4


def ascii_pair(pairs, a, b):
    total = sum(pairs[a, c] for c in ASCII_SYMBOLS)
    return (pairs[a, b] + 0.5) / (total + 0.5 * len(ASCII_SYMBOLS))


# The scripts other than Latin of the languages, by their characters' names.
OTHER_SCRIPTS = ("GREEK", "CYRILLIC", "HEBREW", "ARABIC", "THAI")


def small(ch):
    return unicodedata.category(ch) == "Ll"


def capital(ch):
    return unicodedata.category(ch) in ("Lu", "Lt")


def latin(ch):
    return not unicodedata.name(ch, "").startswith(OTHER_SCRIPTS)


def letter(ch):
    """A letter with case, or one of another script: not the ordinal signs."""
    return small(ch) or capital(ch) or (ch.isalpha() and not latin(ch))


def clashes_in(text):
    """Of the pairs of letters with one beyond ASCII: how many are a small
    letter followed by a capital, how many a Latin letter beside one of
    another script, and how many there are."""
    case = script = total = 0
    for a, b in zip(text, text[1:]):
        if a.isalpha() and b.isalpha() and (a >= "\x80" or b >= "\x80"):
            total += 1
            case += small(a) and capital(b)
            script += latin(a) != latin(b)
    return case, script, total


def after_digits(text):
    """How many characters beyond ASCII are letters, and how many not, in
    all and straight after an ASCII digit."""
    found = collections.Counter()
    for a, b in zip(text, text[1:]):
        if b >= "\x80" and b != "\xa0":
            found["all", b.isalpha()] += 1
            if "0" <= a <= "9":
                found["digit", b.isalpha()] += 1
    return found


def language_model(unigrams, pairs, letters, english):
    """Costs of a language: of each symbol among those of its kind, of each
    kind after each kind, the extra cost of an unseen pair by its first
    symbol, and the pairs seen that cost less than unseen ones."""
    alphabet = list(ASCII_SYMBOLS) + letters
    local = {s: i for i, s in enumerate(alphabet)}
    of_kind = collections.Counter()
    for s in alphabet:
        of_kind[kind(s)] += unigrams[s]
    members = collections.Counter(kind(s) for s in alphabet)
    within = [(unigrams[s] + 0.5) / (of_kind[kind(s)] + 0.5 * members[kind(s)]) for s in alphabet]
    follows = collections.Counter()
    kind_pairs = collections.Counter()
    for (a, b), c in pairs.items():
        if a in local and b in local:
            follows[a] += c
            kind_pairs[kind(a), kind(b)] += c
    after = {}
    for ka in range(KINDS):
        total = sum(kind_pairs[ka, kb] for kb in range(KINDS))
        for kb in range(KINDS):
            after[ka, kb] = (kind_pairs[ka, kb] + 0.5) / (total + 0.5 * KINDS)
    within_cost = [cost(p) for p in within]
    kind_cost = [cost(after[ka, kb]) for ka in range(KINDS) for kb in range(KINDS)]
    back_cost = [cost(BACKOFF_WEIGHT / (follows[s] + BACKOFF_WEIGHT)) for s in alphabet]
    seen = []
    for (a, b), c in sorted(pairs.items()):
        if a not in local or b not in local or (a in ASCII_SYMBOLS and b in ASCII_SYMBOLS):
            continue
        i, j = local[a], local[b]
        unseen = BACKOFF_WEIGHT * after[kind(a), kind(b)] * within[j]
        pair_cost = cost((c + unseen) / (follows[a] + BACKOFF_WEIGHT))
        if pair_cost + LEAST_SAVING <= min(MOST_COST, back_cost[i] + kind_cost[kind(a) * KINDS + kind(b)] + within_cost[j]):
            seen.append((i, j, pair_cost))
    ascii_cost = []
    for a in ASCII_SYMBOLS:
        for b in ASCII_SYMBOLS:
            p = (1 - ENGLISH_SHARE) * ascii_pair(pairs, a, b) + ENGLISH_SHARE * ascii_pair(english, a, b)
            ascii_cost.append(min(ASCII_MOST_BITS, round(-math.log2(p))))
    return within_cost, back_cost, kind_cost, seen, ascii_cost


# ---- Output ---------------------------------------------------------------------------


def rows(values, per_line=PER_LINE, fmt="{}"):
    values = list(values)
    return ["    " + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ","
            for i in range(0, len(values), per_line)]


def charset_enum(name):
    return "Charset::" + name


def build(ventura_tsv):
    owned = owners()
    charset_list = sets(ventura_tsv)
    encodable = set()
    set_symbols = []
    for _, table in charset_list:
        syms = {symbol(c) for c in table.values()}
        set_symbols.append(syms)
        encodable |= syms
    used = set()
    models = []
    pooled = collections.Counter()
    clashes = [0, 0, 0]
    beside_digits = collections.Counter()
    # Characters not a language's own in its text, letters and signs; all.
    foreign = collections.Counter()
    english = count(language_text(ENGLISH, owned, used))[1]
    for name, folders in LANGUAGES:
        text = language_text(folders, owned, used)
        unigrams, pairs = count(text)
        clashes = [x + y for x, y in zip(clashes, clashes_in(text))]
        beside_digits.update(after_digits(text))
        pooled.update({s: n for s, n in unigrams.items() if s not in ASCII_SYMBOLS and s in encodable})
        letters = letters_of(unigrams, encodable)
        if not letters:
            fail(f"no text for language {name}")
        for s, n in unigrams.items():
            if s not in ASCII_SYMBOLS and s in encodable and s not in letters:
                foreign[letter(s)] += n
        foreign["all"] += len(text)
        models.append((name, letters, written_in(unigrams, letters, set_symbols),
                       language_model(unigrams, pairs, letters, english), len(text)))
    figures = {
        "case_clash": cost((clashes[0] + 0.5) / max(1, clashes[2])),
        "script_clash": cost((clashes[1] + 0.5) / max(1, clashes[2])),
        "letter_after_digit": letter_after_digit(beside_digits),
        "foreign_letter": (foreign[True] + 0.5) / foreign["all"],
        "foreign_sign": (foreign[False] + 0.5) / foreign["all"],
    }
    return charset_list, models, pooled, figures, versions(used)


def letter_after_digit(found):
    """How much less likely a letter is straight after a digit than
    anywhere, and a sign more likely: what a set that reads a letter there
    costs beyond one that reads a sign."""
    def share(where, letter):
        return (found[where, letter] + 0.5) / (found[where, True] + found[where, False] + 1)
    return max(0, cost(share("digit", True)) - cost(share("all", True)) + cost(share("all", False)) -
               cost(share("digit", False)))


def letter_masks(table, want):
    """Bit b of the two words: byte 128 + b is a letter that `want` takes."""
    bits = sum(1 << (byte - 128) for byte, ch in table.items() if ch.isalpha() and want(ch))
    return bits & (2**64 - 1), bits >> 64


def write(path, charset_list, models, pooled, figures, sources):
    symbols = sorted({s for _, letters, _, _, _ in models for s in letters} |
                     {s for s, n in pooled.items() if n >= POOLED_LEAST})
    pooled_of_kind = collections.Counter()
    for s, n in pooled.items():
        pooled_of_kind[letter(s)] += n
    index = {s: len(ASCII_SYMBOLS) + i for i, s in enumerate(symbols)}
    other = len(ASCII_SYMBOLS) + len(symbols)
    latin_sign = other + 1
    drawing = other + 2
    bad = other + 3

    def byte_symbol(table, byte):
        ch = table.get(byte)
        if ch is None or unicodedata.category(ch) in ("Cc", "Cf", "Co", "Cn"):
            return bad
        s = symbol(ch)
        if s == BOUNDARY:
            return 0
        if s in index:
            return index[s]
        if DRAWING_FROM <= ord(s) < DRAWING_TO:
            return drawing
        return latin_sign if s in LATIN_SIGNS else other

    out = [
        "// Generated by tools/gen_guess_model.py from the translated message",
        "// catalogues of the Debian packages below. Do not edit; run the generator.",
        "#ifndef TAMREL_GUESS_MODEL_H",
        "#define TAMREL_GUESS_MODEL_H",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "#include \"text/charset.h\"",
        "",
        "// Made from the catalogues of:",
    ]
    out += [f"//   {line}" for line in sources]
    out += [
        "",
        "namespace tamrel::guess_model {",
        "",
        "// Symbols: 0 a boundary (ASCII other than letters, the no-break space),",
        "// 1-26 the ASCII letters in either case, then the letters and signs of the",
        "// languages below, then kOther (any other character), kLatinSign (another",
        "// sign of Latin-1), kDrawing (one of the arrows, mathematical signs, boxes",
        "// and shapes) and kBad (a control,",
        "// or a byte the set leaves undefined).",
        f"inline constexpr std::uint16_t kAsciiSymbols = {len(ASCII_SYMBOLS)};",
        f"inline constexpr std::uint16_t kOther = {other};",
        f"inline constexpr std::uint16_t kLatinSign = {latin_sign};",
        f"inline constexpr std::uint16_t kDrawing = {drawing};",
        f"inline constexpr std::uint16_t kBad = {bad};",
        f"inline constexpr std::uint16_t kSymbolCount = {bad + 1};",
        "// Costs are in quarter bits.",
        f"inline constexpr unsigned kUnitsPerBit = {UNITS_PER_BIT};",
        "// What a small letter followed by a capital costs, where one of the two",
        "// is beyond ASCII: so rare in running text that a set reading one is",
        "// likely wrong.",
        f"inline constexpr unsigned kCaseClash = {figures['case_clash']};",
        "// What a Latin letter beside a letter of another script costs, where one",
        "// of the two is beyond ASCII.",
        f"inline constexpr unsigned kScriptClash = {figures['script_clash']};",
        "// What a letter beyond ASCII straight after a digit costs beyond a sign",
        "// there: after a digit, it is mostly a sign, as in a square metre or a degree.",
        f"inline constexpr unsigned kLetterAfterDigit = {figures['letter_after_digit']};",
        "",
        "struct Language {",
        "    const char* name;",
        "    std::uint16_t first_letter;  // in kLetters; its costs in kUnigram, kBackoff after the ASCII ones",
        "    std::uint8_t letters;",
        "    std::uint32_t first_pair;  // in kPairs, three bytes each: after, before, cost",
        "    std::uint32_t pairs;",
        "    std::uint64_t sets;  // bit n: written in Charset n",
        "};",
        "",
        "// clang-format off",
        "",
        "// The symbol of each byte from 128 on, per set in the order of the enum;",
        "// UTF-8's row is all kBad.",
        f"inline constexpr std::uint16_t kSetSymbols[kCharsetCount][128] = {{",
    ]
    in_enum_order = charset_list[:ENUM_ORDER_UTF8_AT] + [("utf8", None)] + charset_list[ENUM_ORDER_UTF8_AT:]
    for name, table in in_enum_order:
        values = [bad] * 128 if table is None else [byte_symbol(table, b) for b in range(128, 256)]
        out.append(f"    {{  // {name}")
        out += ["    " + r for r in rows(values)]
        out.append("    },")
    out.append("};")
    for array, want, what in (("kSmall", small, "small letters"), ("kCapital", capital, "capitals"),
                              ("kNotLatin", lambda ch: not latin(ch), "letters of another script than Latin")):
        out += ["", f"// The bytes from 128 on that are {what}, per set: bit b of word b / 64.",
                f"inline constexpr std::uint64_t {array}[kCharsetCount][2] = {{"]
        for name, table in in_enum_order:
            lo, hi = (0, 0) if table is None else letter_masks(table, want)
            out.append(f"    {{0x{lo:016X}u, 0x{hi:016X}u}},  // {name}")
        out.append("};")

    letters_flat, unigram_flat, backoff_flat, kinds_flat, pairs_flat, ascii_flat, langs = [], [], [], [], [], [], []
    for name, letters, written, (uni, back, kinds, seen, ascii), _ in models:
        mask = sum(1 << i for i in written)
        langs.append(f'    {{"{name}", {len(letters_flat)}, {len(letters)}, {len(pairs_flat) // 3}, '
                     f'{len(seen)}, 0x{mask:016X}u}},')
        letters_flat += [index[s] for s in letters]
        unigram_flat += uni
        kinds_flat += kinds
        ascii_flat += [ascii[i] | ascii[i + 1] << 4 for i in range(0, len(ascii) - 1, 2)] + [ascii[-1]]
        backoff_flat += back
        for i, j, c in seen:
            pairs_flat += [i, j, c]
    out += ["", "// The code point of each symbol from kAsciiSymbols on.",
            "inline constexpr std::uint16_t kSymbolPoints[] = {"]
    out += rows((ord(s) for s in symbols), fmt="0x{:04X}")
    out += ["};", "", "// What a symbol from kAsciiSymbols on costs in a language whose own it is",
            "// not: a letter more than a sign, and more the rarer it is in all the",
            "// languages' text.",
            "inline constexpr std::uint8_t kForeign[] = {"]

    def foreign(s):
        is_letter = letter(s)
        p = figures["foreign_letter" if is_letter else "foreign_sign"] * (pooled[s] + 0.5) / pooled_of_kind[is_letter]
        cap = (LETTER_CAP if is_letter else LATIN_SIGN_BITS if s in LATIN_SIGNS else OTHER_BITS) * UNITS_PER_BIT
        return min(cap, cost(p))

    out += rows([foreign(s) for s in symbols] +
                [b * UNITS_PER_BIT for b in (OTHER_BITS, LATIN_SIGN_BITS, DRAWING_BITS, BAD_BITS)])
    out += ["};", "", "// Each language's letters, as symbols.", "inline constexpr std::uint16_t kLetters[] = {"]
    out += rows(letters_flat)
    out += ["};", "", "// What each symbol is: 0 a boundary, 1 an ASCII letter, 2 another letter, 3 a sign.",
            f"inline constexpr std::uint8_t kKinds = {KINDS};",
            "inline constexpr std::uint8_t kSymbolKind[] = {"]
    out += rows([kind(s) for s in ASCII_SYMBOLS] + [kind(s) for s in symbols])
    out += ["};", "", "// What a kind of symbol costs after each kind, per language (kKinds x kKinds).",
            "inline constexpr std::uint8_t kKindAfter[] = {"]
    out += rows(kinds_flat)
    out += ["};", "", "// What a symbol costs among those of its kind, per language: the ASCII",
            "// symbols, then its letters.",
            "inline constexpr std::uint8_t kWithinKind[] = {"]
    out += rows(unigram_flat)
    out += ["};", "", "// What a pair not listed costs beyond the kinds and its second symbol, by its first.",
            "inline constexpr std::uint8_t kBackoff[] = {"]
    out += rows(backoff_flat)
    out += ["};", "", "// The pairs seen often enough to cost less than that.", "inline constexpr std::uint8_t kPairs[] = {"]
    out += rows(pairs_flat, per_line=18)
    out += ["};", "", "// What an ASCII symbol costs after another, per language, in bits: the",
            "// kAsciiSymbols x kAsciiSymbols of each, two to a byte, the first in the low half.",
            f"inline constexpr std::size_t kAsciiPairBytes = {(len(ASCII_SYMBOLS) ** 2 + 1) // 2};",
            "inline constexpr std::uint8_t kAsciiPairs[] = {"]
    out += rows(ascii_flat)
    out += ["};", "", "inline constexpr Language kLanguages[] = {"]
    out += langs
    out += ["};", "", "// clang-format on", "", "}  // namespace tamrel::guess_model", "", "#endif"]
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    size = 2 * len(letters_flat) + len(unigram_flat) + len(kinds_flat) + 2 * len(symbols) + len(backoff_flat) + len(pairs_flat) + len(ascii_flat)
    return size


def committed_sources(path):
    found, inside = [], False
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("// Made from the catalogues of:"):
                inside = True
            elif inside and line.startswith("//   "):
                found.append(line[5:].rstrip("\n"))
            elif inside:
                break
    return found


def main():
    args = sys.argv[1:]
    if args and args[0] == "--check":
        if len(args) != 4:
            sys.exit("usage: gen_guess_model.py --check VENTURA_TSV COMMITTED OUT")
        charset_list, models, pooled, figures, sources = build(args[1])
        if sources != committed_sources(args[2]):
            print("skipped: the catalogues installed here are not those the model was made from")
            return
        write(args[3], charset_list, models, pooled, figures, sources)
        return
    if len(args) != 2:
        sys.exit("usage: gen_guess_model.py VENTURA_TSV OUTPUT")
    charset_list, models, pooled, figures, sources = build(args[0])
    size = write(args[1], charset_list, models, pooled, figures, sources)
    for name, letters, written, (_, _, _, seen, _), chars in models:
        print(f"{name}: {chars} characters, {len(letters)} letters, {len(seen)} pairs, {len(written)} sets",
              file=sys.stderr)
    print(f"model: {size} bytes of letter costs and pairs", file=sys.stderr)


if __name__ == "__main__":
    main()
