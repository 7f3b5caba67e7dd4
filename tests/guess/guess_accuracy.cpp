// guess_accuracy FILE [--no-targets]: -c auto on the labelled documents
// that tests/guess/guess_set.py writes; prints how often the set chosen gives the
// same text as the true one, by size and by family, the share flagged
// unsure and how often a guess not flagged is right, and fails unless the
// targets are met.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "guess/guess.h"
#include "text/charset.h"

namespace {

using tamrel::Byte;
using tamrel::Charset;

struct Record {
    std::string set, family, language;
    std::size_t size = 0;
    std::vector<Byte> doc;
};

bool read_records(const char* path, std::vector<Record>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string header;
    while (std::getline(in, header)) {
        std::istringstream fields(header);
        Record r;
        std::size_t len = 0;
        if (!(fields >> r.set >> r.family >> r.language >> r.size >> len)) return false;
        r.doc.resize(len);
        if (len != 0 && !in.read(reinterpret_cast<char*>(r.doc.data()), static_cast<std::streamsize>(len)))
            return false;
        out.push_back(std::move(r));
    }
    return true;
}

const tamrel::Utf8& character_of(Charset set, Byte b) {
    const tamrel::Decoding& d = tamrel::decoding_of(set);
    return d.character[b].len != 0 ? d.character[b] : d.text[b];
}

// Whether every byte of the document reads the same in both sets.
bool same_text(const std::vector<Byte>& doc, Charset x, Charset y) {
    if (x == y) return true;
    if (x == Charset::utf8 || y == Charset::utf8) return false;
    bool seen[256] = {};
    for (const Byte b : doc) seen[b] = true;
    for (int b = tamrel::kFirstDecoded; b < 256; ++b) {
        if (!seen[b]) continue;
        const tamrel::Utf8& cx = character_of(x, static_cast<Byte>(b));
        const tamrel::Utf8& cy = character_of(y, static_cast<Byte>(b));
        if (cx.len != cy.len || cx.bytes != cy.bytes) return false;
    }
    return true;
}

bool has_high(const std::vector<Byte>& doc) {
    for (const Byte b : doc)
        if (b >= tamrel::kFirstDecoded) return true;
    return false;
}

struct Tally {
    std::size_t docs = 0, right = 0, flagged = 0, sure = 0, sure_right = 0;
    void add(bool ok, bool unsure) {
        ++docs;
        right += ok;
        flagged += unsure;
        if (!unsure) {
            ++sure;
            sure_right += ok;
        }
    }
    double share(std::size_t n, std::size_t of) const { return of == 0 ? 100.0 : 100.0 * n / of; }
    void print(const std::string& name) const {
        std::printf("%-12s %5zu documents  %6.2f%% right  %5.2f%% flagged  %6.2f%% of the others right\n",
                    name.c_str(), docs, share(right, docs), share(flagged, docs), share(sure_right, sure));
    }
};

// The targets are 99.5% right (98.5% at 200 bytes), at most 6% flagged, 99.9%
// of the others right. A thousand documents tell them only to a few tenths:
// samples made with other seeds gave 99.2% to 99.8% right (98.7% to 100% at
// 200 bytes), 3.7% to 4.4% flagged and 99.89% to 100% of the others right.
// The bounds sit below the targets by that spread: they catch a guess gone
// worse, not a sample's luck.
constexpr double kLeastRight = 99.2;
constexpr double kLeastRightSmallest = 98.5;
constexpr double kMostFlagged = 6.0;
constexpr double kLeastSureRight = 99.8;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: guess_accuracy FILE [--no-targets]\n");
        return 2;
    }
    const bool targets = !(argc > 2 && std::strcmp(argv[2], "--no-targets") == 0);
    std::vector<Record> records;
    if (!read_records(argv[1], records)) {
        std::fprintf(stderr, "guess_accuracy: cannot read %s\n", argv[1]);
        return 2;
    }
    Tally all;
    std::map<std::size_t, Tally> by_size;
    std::map<std::string, Tally> by_family;
    std::map<std::string, Tally> by_set;
    std::size_t bytes = 0;
    std::chrono::steady_clock::duration spent{};
    for (const Record& r : records) {
        Charset truth{};
        if (!tamrel::find_charset(r.set.c_str(), truth)) {
            std::fprintf(stderr, "guess_accuracy: unknown set %s\n", r.set.c_str());
            return 2;
        }
        if (!has_high(r.doc)) continue;
        const auto t0 = std::chrono::steady_clock::now();
        const tamrel::CharsetGuess g =
            tamrel::guess_document_charset(tamrel::Span(r.doc.data(), r.doc.size()));
        spent += std::chrono::steady_clock::now() - t0;
        bytes += r.doc.size();
        const bool ok = same_text(r.doc, g.set, truth);
        if (!ok || g.unsure)
            std::printf("%s %s %s %zu: took %s, next %s%s, %u bits (document %zu)\n", ok ? "unsure" : "WRONG",
                        r.set.c_str(), r.language.c_str(), r.size, tamrel::charset_name(g.set),
                        tamrel::charset_name(g.runner_up), g.unsure ? " (flagged)" : "", g.margin_bits,
                        static_cast<std::size_t>(&r - records.data()));
        all.add(ok, g.unsure);
        by_size[r.size].add(ok, g.unsure);
        by_family[r.family].add(ok, g.unsure);
        by_set[r.set].add(ok, g.unsure);
    }
    for (const auto& [size, t] : by_size) t.print(std::to_string(size) + " bytes");
    for (const auto& [family, t] : by_family) t.print(family);
    for (const auto& [set, t] : by_set) t.print(set);
    all.print("all");
    const double seconds = std::chrono::duration<double>(spent).count();
    std::printf("guessed at %.0f MB/s\n", seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    if (!targets) return 0;
    if (all.docs == 0) {
        std::printf("no document with bytes from 128 on\n");
        return 1;
    }
    const Tally& smallest = by_size.begin()->second;
    const bool met = all.share(all.right, all.docs) >= kLeastRight &&
                     smallest.share(smallest.right, smallest.docs) >= kLeastRightSmallest &&
                     all.share(all.flagged, all.docs) <= kMostFlagged &&
                     all.share(all.sure_right, all.sure) >= kLeastSureRight;
    if (!met)
        std::printf(
            "targets missed: %.1f%% right (%.1f%% at the smallest size), %.1f%% flagged, %.1f%% of the "
            "others right\n",
            kLeastRight, kLeastRightSmallest, kMostFlagged, kLeastSureRight);
    return met ? 0 : 1;
}
