#!/usr/bin/env python3
"""Writes a labelled set of documents for measuring -c auto:

    python3 tests/guess/guess_set.py OUT [PER_SET_AND_SIZE [SEED [validation]]]

Each document is running text of one language, or of two of one script
taking turns paragraph by paragraph (German and French, Polish and English,
Russian and English), from Debian's manual pages (manpages-de, manpages-fr,
..., English ones from man-db's own) and from the catalogues of the packages
that tools/gen_guess_model.py holds out from the model (HELD_OUT), encoded
in a set of those languages and wrapped in the format's markup: tag lines,
inline codes, index entries, decimal codes, lines wrapped at 70. Its
running text is 200 bytes to 20 KB long.

"validation" takes the text from the catalogues the model is made from
instead (English from en_GB's), to tune the guess's constants on while the
test text stays apart.

OUT holds one record per document: a line "SET FAMILY LANGUAGE SIZE LENGTH"
and LENGTH bytes. Prints "skipped: ..." and writes nothing when the
packages are not installed.
"""

import codecs
import glob
import gzip
import os
import random
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import gen_guess_model  # noqa: E402

# Family: its languages (and the manual page folders of each) and sets.
FAMILIES = (
    ("western", (("de", ("de",)), ("fr", ("fr",)), ("es", ("es",)), ("it", ("it",)), ("pt", ("pt_BR",)),
                 ("nl", ("nl",)), ("sv", ("sv",)), ("da", ("da",)), ("nb", ("nb",)), ("fi", ("fi",))),
     ("ventura", "cp437", "cp850", "cp858", "cp860", "cp863", "cp865", "cp1252", "iso8859_1", "iso8859_15",
      "mac_roman")),
    ("central", (("pl", ("pl",)), ("cs", ("cs",)), ("hu", ("hu",)), ("ro", ("ro",)), ("sk", ()), ("sl", ()),
                 ("hr", ())),
     ("cp852", "cp1250", "iso8859_2", "iso8859_16")),
    ("baltic", (("lt", ()), ("lv", ()), ("et", ())), ("cp775", "cp1257", "iso8859_13", "iso8859_4")),
    ("turkish", (("tr", ("tr",)),), ("cp857", "cp1254", "iso8859_9")),
    ("greek", (("el", ("el",)),), ("cp737", "cp869", "cp1253", "iso8859_7")),
    ("cyrillic", (("ru", ("ru",)), ("uk", ("uk",)), ("bg", ()), ("sr", ("sr",)), ("mk", ("mk",)), ("be", ())),
     ("cp866", "cp855", "cp1251", "koi8_r", "koi8_u", "iso8859_5")),
)
SIZES = (200, 1000, 5000, 20000)
# Manual pages from these packages, with the catalogues held out, must be here.
NEEDED = ("manpages-de", "manpages-fr", "manpages-pl", "manpages-ru", "manpages-tr", "manpages-el")
SEED = 2027
# Of each set and size, every MIXED_EVERY-th document mixes two languages.
MIXED_EVERY = 4
LEAST_COVERED = 0.99
WIDTH = 70

# Signs a set lacks, written as the ASCII a typist would have used.
ASCII_FOR = {"„": '"', "“": '"', "”": '"', "«": '"', "»": '"', "‘": "'", "’": "'", "‚": "'", "–": "-",
             "—": "-", "‐": "-", "…": "...", "\u00a0": " ", "•": "*", "ș": "ş", "ț": "ţ", "Ș": "Ş",
             "Ț": "Ţ"}
CODES_AROUND = (("<B>", "<D>"), ("<MI>", "<D>"), ("<I>", "<I*>"), ("<169>", "<170>"), ("<U>", "<U*>"))
CODES_ALONE = ("<R>", "<->", "<N>", "<196>", "<F255>", "<P255>", "<>")
TAGS = ("BODY TEXT", "BODY", "1C BODY 1", "BULLET", "INDENT")
HEADS = ("HEAD", "MAJOR HEADING", "SUBHEAD", "CHAPTER #")

# Pages that list the characters of a set: no running text of any one set.
CHARACTER_TABLES = re.compile(r"(iso[-_]?8859|latin|koi8|cp\d|charsets|ascii|utf-?8|unicode)", re.I)
ROFF_REQUEST = re.compile(r"^[.'][ \t]*([A-Za-z]{1,3})?(.*)$")
ROFF_ESCAPE = re.compile(r"\\(\((..)|\[[^\]]*\]|f[BIRP1-4]|f\(..|s[-+]?\d+|[-&e|^ 0~c%]|\*\(..|\*.|n.)")
ROFF_SPECIAL = {"em": "—", "en": "–", "lq": "“", "rq": "”", "Fo": "«", "Fc": "»", "aq": "'", "dq": '"',
                "hy": "-", "bu": "•", "oq": "‘", "cq": "’"}
TEXT_MACROS = ("B", "I", "BI", "IB", "BR", "RB", "IR", "RI", "SH", "SS", "TP", "IP", "Nm", "Nd")


def roff_text(source):
    """The running text of a manual page, paragraph by paragraph."""
    paragraphs, current = [], []
    for line in source.splitlines():
        m = ROFF_REQUEST.match(line)
        if m:
            request, rest = m.group(1) or "", m.group(2)
            if request in TEXT_MACROS and rest.strip():
                current.append(rest.replace('"', " "))
            elif current:
                paragraphs.append(" ".join(current))
                current = []
            continue
        current.append(line)
    if current:
        paragraphs.append(" ".join(current))
    out = []
    for p in paragraphs:
        p = ROFF_ESCAPE.sub(lambda m: ROFF_SPECIAL.get(m.group(2) or "", "-" if m.group(0) == "\\-" else ""), p)
        p = re.sub(r"\s+", " ", unicodedata.normalize("NFC", p)).strip()
        if len(p) > 20 and any(c.isalpha() for c in p):
            out.append(p)
    return out


def man_paragraphs(folder):
    paragraphs = []
    for path in sorted(glob.glob(f"/usr/share/man/{folder}/man*/*")):
        if CHARACTER_TABLES.match(os.path.basename(path)):
            continue
        try:
            with (gzip.open if path.endswith(".gz") else open)(path, "rb") as f:
                source = f.read().decode("utf-8")
        except (OSError, UnicodeDecodeError, EOFError):
            continue
        paragraphs.extend(roff_text(source))
    return paragraphs


def catalogue_paragraphs(language, validation):
    """Of the held-out catalogues, or for validation of the model's own."""
    paragraphs = []
    owned = gen_guess_model.owners()
    for path in sorted(glob.glob(f"/usr/share/locale/{language}/LC_MESSAGES/*.mo")):
        package = owned.get(path)
        if validation:
            if package not in gen_guess_model.TRAINING:
                continue
        elif package not in gen_guess_model.HELD_OUT:
            continue
        for t in gen_guess_model.read_mo(path):
            t = re.sub(r"\s+", " ", gen_guess_model.clean(t)).strip()
            if len(t) > 20 and any(c.isalpha() for c in t):
                paragraphs.append(t)
    return paragraphs


def encodable(text, charset):
    """`text` in `charset`, the signs it lacks in ASCII, others left out;
    with the share of letters that it held."""
    out, letters, lost = [], 0, 0
    for ch in text:
        if ch.isalpha() and ch >= "\x80":
            letters += 1
        for c in (ch, ASCII_FOR.get(ch)):
            if c is None:
                continue
            try:
                out.append(codecs.encode(c, charset))
                break
            except UnicodeEncodeError:
                continue
        else:
            if ch.isalpha():
                lost += 1
    return b"".join(out), (1.0 if letters == 0 else 1 - lost / letters)


VENTURA = {}


def encode(text, charset):
    if charset != "ventura":
        return encodable(text, charset)
    out, letters, lost = [], 0, 0
    for ch in text:
        if ch.isalpha() and ch >= "\x80":
            letters += 1
        b = VENTURA.get(ch)
        if b is None and ch in ASCII_FOR:
            b = VENTURA.get(ASCII_FOR[ch], ASCII_FOR[ch].encode("ascii") if ASCII_FOR[ch] < "\x80" else None)
        if b is None and ch < "\x80":
            b = ch.encode("ascii")
        if b is None:
            lost += ch.isalpha()
            continue
        out.append(b)
    return b"".join(out), (1.0 if letters == 0 else 1 - lost / letters)


def load_ventura():
    table = gen_guess_model.gen_charsets.ventura(os.path.join(HERE, "..", "..", "tools", "ventura-international.tsv"))
    for i, point in enumerate(table):
        if point:
            VENTURA[chr(point)] = bytes([128 + i])


def wrap(words, width=WIDTH):
    lines, line = [], b""
    for w in words:
        if line and len(line) + 1 + len(w) > width:
            lines.append(line + b" ")
            line = w
        else:
            line = w if not line else line + b" " + w
    if line:
        lines.append(line)
    return lines


def marked_up(paragraphs, rng, charset):
    """The document: each paragraph a tagged one, codes among its words."""
    out = []
    for n, text in enumerate(paragraphs):
        words = text.split(b" ")
        marked = []
        for w in words:
            r = rng.random()
            if r < 0.04:
                left, right = rng.choice(CODES_AROUND)
                marked.append(left.encode() + w + right.encode())
            elif r < 0.06:
                marked.append(w + rng.choice(CODES_ALONE).encode())
            elif r < 0.075:
                marked.append(w + b"<$I" + w + b">")
            else:
                marked.append(w)
        if n == 0:
            tag = rng.choice(HEADS).encode()
        elif rng.random() < 0.1 and words:
            tag = words[0][:12]  # a tag named in the document's language
        else:
            tag = rng.choice(TAGS).encode()
        lines = wrap(marked)
        out.append(b"@" + tag + b" = " + b"\r\n".join(lines) + b"\r\n")
    return b"\r\n".join(out)


def document(streams, size, charset, rng):
    """Paragraphs from a place in each stream on, taking turns, encoded, up
    to `size` bytes of text."""
    starts = [rng.randrange(len(stream)) for stream in streams]
    taken, total, i = [], 0, 0
    while total < size and i < max(len(stream) for stream in streams):
        stream = streams[len(taken) % len(streams)]
        encoded, covered = encode(stream[(starts[len(taken) % len(streams)] + i) % len(stream)], charset)
        i += 1
        if covered < LEAST_COVERED or not encoded:
            continue
        if total + len(encoded) > size:
            cut = encoded[:size - total]
            encoded = cut[:cut.rfind(b" ")] if b" " in cut else cut
        taken.append(encoded)
        total += len(encoded) + 1
    return marked_up(taken, rng, charset)


def english_paragraphs(validation):
    if validation:
        return catalogue_paragraphs("en_GB", True)
    paragraphs = []
    for path in sorted(glob.glob("/usr/share/man/man1/*"))[::40]:
        try:
            with (gzip.open if path.endswith(".gz") else open)(path, "rb") as f:
                paragraphs.extend(roff_text(f.read().decode("utf-8")))
        except (OSError, UnicodeDecodeError, EOFError):
            continue
    return paragraphs


def main():
    if len(sys.argv) not in range(2, 6):
        sys.exit("usage: guess_set.py OUT [PER_SET_AND_SIZE [SEED [validation]]]")
    per = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else SEED
    validation = len(sys.argv) > 4 and sys.argv[4] == "validation"
    missing = [p for p in NEEDED + gen_guess_model.HELD_OUT if not gen_guess_model.versions([p])]
    if missing:
        print("skipped: needs the Debian packages " + " ".join(missing))
        return
    load_ventura()
    rng = random.Random(seed)
    records = []
    english = english_paragraphs(validation)
    rng.shuffle(english)
    for family, languages, charsets in FAMILIES:
        streams = {}
        for language, folders in languages:
            paragraphs = catalogue_paragraphs(language, validation)
            for folder in () if validation else folders:
                paragraphs += man_paragraphs(folder)
            if paragraphs:
                rng.shuffle(paragraphs)
                streams[language] = paragraphs
        for charset in charsets:
            fits = [lang for lang in sorted(streams)
                    if encode(" ".join(streams[lang][:400]), charset)[1] >= LEAST_COVERED]
            if not fits:
                continue
            for size in SIZES:
                for k in range(per):
                    language = fits[(k + SIZES.index(size)) % len(fits)]
                    mixed = [language]
                    if k % MIXED_EVERY == MIXED_EVERY - 1:
                        others = [lang for lang in fits if lang != language]
                        mixed.append(rng.choice(others) if others and rng.random() < 0.5 else "en")
                    if "en" in mixed and not english:
                        mixed.remove("en")
                    doc = document([english if lang == "en" else streams[lang] for lang in mixed], size,
                                   charset, rng)
                    records.append((charset, family, "+".join(mixed), size, doc))
    with open(sys.argv[1], "wb") as f:
        for charset, family, language, size, doc in records:
            name = charset.replace("_", "-")
            f.write(f"{name} {family} {language} {size} {len(doc)}\n".encode("ascii"))
            f.write(doc)
    print(f"{len(records)} documents written to {sys.argv[1]}")


if __name__ == "__main__":
    main()
