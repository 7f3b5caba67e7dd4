#include "guess/guess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tamrel {
namespace {

Span span(const std::string& s) { return {reinterpret_cast<const Byte*>(s.data()), s.size()}; }

struct Case {
    const char* name;
    std::string doc;
    bool guessed;
    Charset set;
};

// Documents whose set shows in a few words; the bytes are those of the set.
const Case kCases[] = {
    {"Ascii", "@HEAD = Plain text<B>only<D>\r\n", false, Charset::ventura},
    // Bytes from 128 on in tags and codes only are no running text.
    {"HighBytesInTagAndCodeOnly", "@\x9A\x62\x65rschrift = Plain<$I\x9A\x62\x65r> text\r\n", false,
     Charset::ventura},
    {"CodeOverLines", "@BODY = Plain <$Ian \xE9\xE8\r\nentry> text\r\n", false, Charset::ventura},
    {"Utf8", "@BODY = Gr\xC3\xBC\xC3\x9F\x65 aus M\xC3\xBCnchen\r\n", true, Charset::utf8},
    {"Cp866", "@BODY = \x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! \x8A\xA0\xAA \xA4\xA5\xAB\xA0?\r\n", true,
     Charset::cp866},
    {"Cp1251", "@BODY = \xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xCA\xE0\xEA \xE4\xE5\xEB\xE0?\r\n", true,
     Charset::cp1251},
    {"Koi8R", "@BODY = \xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xEB\xC1\xCB \xC4\xC5\xCC\xC1?\r\n", true,
     Charset::koi8_r},
    // Of sets that read the text alike: the format's own, then the commoner.
    {"VenturaFirst", "@BODY = F\x81r die Gr\x94\x84nder\r\n", true, Charset::ventura},
    {"Cp437ReadsCp850Alike", "@BODY = Gr\x81\xE1\x65 aus Stra\xE1\x65n\r\n", true, Charset::cp437},
    {"Cp1252", "@BODY = Gr\xFC\xDF\x65 aus der Stra\xDF\x65 f\xFCr die M\xFCnchner\r\n", true,
     Charset::cp1252},
    // After a digit a sign is likelier than a letter: 10\xD7 1024 is a times
    // sign, not the S-acute of iso-8859-16 or the Che of cp1251.
    {"TimesSignAfterDigits",
     "@BODY = Une grille de 10\xD7"
     "1024 points pour 80\xD7"
     "25 caract\xE8res.\r\n",
     true, Charset::cp1252},
};

class GuessCase : public testing::TestWithParam<Case> {};

TEST_P(GuessCase, ChoosesTheSet) {
    const Case& c = GetParam();
    const CharsetGuess g = guess_document_charset(span(c.doc));
    EXPECT_EQ(g.guessed, c.guessed);
    EXPECT_STREQ(charset_name(g.set), charset_name(c.set));
}

INSTANTIATE_TEST_SUITE_P(Guess, GuessCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Documents in two languages, line by line and word by word, or with a name
// or a word of another: each must be read in its own set, and be sure of it.
const Case kMixed[] = {
    // German and French in cp850 (which cp437 reads alike): once read as
    // cp852 (coľte, naőve) or, its last line alone, cp863 (Àrger, GrËße).
    {"GermanAndFrenchCp850",
     "@MAJOR HEADING = \x9A"
     "ber die Stra\xE1"
     "e<169>Oprava<170> 1988<196>1991<193>\r\n\r\n"
     "@BODY TEXT = \x80"
     "a co\x96te 10<B>\xF8"
     "C<D> et <I*>fin<V*>.\r\n\r\n"
     "@MINOR HEADING = Zweite \x9A"
     "berschrift f\x81r K\x94ln\r\n\r\n"
     "\x8Erger \x81"
     "ber Gr\x94\xE1"
     "e, na\x8Bve caf\x82 \x85 No\x89l.\r\n",
     true, Charset::cp437},
    // Letters side by side that running text hardly has: a small letter
    // before a capital (cp775 reads Jarom\xC4\xAAr C\xC4\x80p\xC4\xAA\x63), a Cyrillic
    // letter before a Latin one (iso-8859-5 reads \xD0\xAC\x62\x65r).
    {"SwedishWithACzechNameCp850",
     "@BODY = \x99vers\x84ttningen \x84r gjord av Jarom\xA1r C\xA0p\xA1"
     "c och granskad av \x8Fsa.\r\n",
     true, Charset::ventura},
    {"CapitalBeforeEnglishCp1252",
     "@BODY = \xDC"
     "ber the file system and the disk.\r\n",
     true, Charset::cp1252},
    {"GermanAndFrenchInOneLineCp850",
     "\x8Erger \x81"
     "ber Gr\x94\xE1"
     "e, na\x8Bve caf\x82 \x85 No\x89l.\r\n",
     true, Charset::cp437},
};

class GuessMixed : public testing::TestWithParam<Case> {};

TEST_P(GuessMixed, ChoosesTheSetSurely) {
    const Case& c = GetParam();
    const CharsetGuess g = guess_document_charset(span(c.doc));
    EXPECT_EQ(g.guessed, c.guessed);
    EXPECT_STREQ(charset_name(g.set), charset_name(c.set));
    EXPECT_FALSE(g.unsure) << "next " << charset_name(g.runner_up);
}

INSTANTIATE_TEST_SUITE_P(Guess, GuessMixed, testing::ValuesIn(kMixed),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamrel
