// Text the tool prints into JSON and SVG: file names are bytes, these formats
// take UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace tessel {

// The text with every byte that is not part of a well-formed UTF-8 sequence
// (a stray byte of Latin-1, a cut sequence, an overlong form, a surrogate) shown
// as U+FFFD, the replacement character. Well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view text);

}  // namespace tessel
