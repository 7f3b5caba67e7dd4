// -c auto: which character set a document's bytes are in, guessed from its
// running text by a model of letter pairs (src/guess/guess_model.h).
#ifndef TAMREL_GUESS_H
#define TAMREL_GUESS_H

#include <cstddef>
#include <cstdint>

#include "text/charset.h"
#include "text/format.h"

namespace tamrel {

struct CharsetGuess {
    // The set to read the document in: UTF-8 when its running text is
    // well-formed UTF-8 with bytes from 128 on; the format's own set when
    // it has no byte from 128 on; of sets that give the same text, the
    // format's own first, then the more common.
    Charset set = Charset::ventura;
    // The likeliest set that gives another text; `set` itself when none
    // was weighed.
    Charset runner_up = Charset::ventura;
    // The running text has bytes from 128 on, so that a set was chosen.
    bool guessed = false;
    // The runner-up is nearly as likely as the set chosen.
    bool unsure = false;
    // How much likelier the set chosen is than the runner-up, in bits.
    std::uint32_t margin_bits = 0;
};

// The guess from running text alone: no tags, no codes.
CharsetGuess guess_charset(Span running_text);

// The guess from a document: the running text of its lines, as the
// converter reads them, without tag prefixes and codes. Only its first
// kGuessFrom bytes are looked at.
CharsetGuess guess_document_charset(Span document);

// Enough of a document to tell its set; the rest is not read for it.
inline constexpr std::size_t kGuessFrom = std::size_t{1} << 20;

}  // namespace tamrel

#endif
