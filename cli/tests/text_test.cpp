// File names into JSON and SVG: bytes that are not UTF-8 are replaced, text
// that is stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "cli/plot.h"
#include "cli/text.h"

namespace tessel {
namespace {

TEST(ValidUtf8, ReplacesEveryByteThatIsNotPartOfAWellFormedSequence) {
    // Each rejected byte becomes one copy of these three bytes, so a case's expected output holds
    // one per bad byte.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // Malformed sequences are replaced byte by byte, not as a whole: the cut two-byte tail gives
    // two, the four-byte value past U+10FFFF gives four; NUL is valid UTF-8 and stays.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } kCases[] = {
        {"ascii", "take 1.wav", "take 1.wav"},
        {"utf-8 é, € and an emoji", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"latin-1 é", "caf\xE9.wav", "caf" + r + ".wav"},
        {"preset byte 0xFF", "\xFF", r},
        {"cut sequence at the end", "a\xE2\x82", "a" + r + r},
        {"lone continuation byte", "\x80z", r + "z"},
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : kCases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.name;
}

TEST(ValidUtf8, XmlTextHasNoStrayBytes) {
    // XmlEscape both replaces the stray Latin-1 byte 0xE9 and escapes the angle brackets in one
    // call.
    EXPECT_EQ(XmlEscape("caf\xE9 <1>"), "caf\xEF\xBF\xBD &lt;1&gt;");
}

}  // namespace
}  // namespace tessel
