// The page's files, built into the program (web/page/, embedded by
// web/embed_assets.cmake at build time).
#pragma once

#include <cstddef>
#include <string_view>

namespace tessel::web {

struct Asset {
    const unsigned char* data;
    size_t size;
    const char* contentType;
};

// The file served at path ("/index.html", "/app.js", ...); null for none.
const Asset* FindAsset(std::string_view path);

}  // namespace tessel::web
