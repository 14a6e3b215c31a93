#pragma once
#include <cstddef>
#include <string_view>

namespace tessorin::web {

// One file of the page, built into the program.
struct Asset {
    const char* path;  // "/app.js"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

// The asset served for a request path ("/" is "/index.html"), or null: nothing else is ever
// served, and nothing is read from disk.
const Asset* findAsset(std::string_view path);

}  // namespace tessorin::web
