/*
 * Exposes the platform's UTF-8 repair as tessel::ValidUtf8, adding no rules of its own.
 */
#include "cli/text.h"

#include "platform/utf8.h"

namespace tessel {

std::string ValidUtf8(std::string_view text) {
    return platform::ValidUtf8(text);
}

}  // namespace tessel
