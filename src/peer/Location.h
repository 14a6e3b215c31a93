#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessorin {

// The port a servent listens on unless its settings say otherwise, and the port of a host
// text or location without one.
inline constexpr uint16_t kDefaultPort = 6346;

// Where a file is on the network, as search results, the download lists and the net file
// keep it: "address:port:index:servent id" (the servent id in 32 hex digits, or empty).
struct Location {
    std::string host;              // the text before the first ':' (all of it without one)
    uint16_t port = kDefaultPort;  // kDefaultPort without a ':'
    int32_t fileIndex = 0;
    // A second ':' is there and after it a file index from 0 to 2^31 - 1: the location names
    // a file that can be asked for. A larger index is not cut to fit: it names no file.
    bool valid = false;
    bool hasFileIndex = false;  // a second ':' is there
    std::string key;            // the text after the second ':' ("index:servent id")
    std::string serventId;      // the text after the third ':' (empty without one)

    // Reads a location text. Numbers are the leading decimal number of their part (blanks,
    // a sign, digits; 0 without digits): the port is taken modulo 65536 from a value held to
    // 32 bits, the file index exactly.
    static Location parse(std::string_view text);
    // "host:port:index:servent id".
    static std::string format(const std::string& host, uint16_t port, int32_t fileIndex,
                              const std::string& serventId);
};

// A host text "host" or "host:port" as typed or kept in the host catcher: the host and the
// port after the first ':' (leading decimal number, held to 32 bits), kDefaultPort without one.
void splitHostPort(std::string_view text, std::string& host, int32_t& port);

}  // namespace tessorin
