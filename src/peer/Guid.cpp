/*
 * Makes random 16-byte identifiers and converts them to and from 32 upper-case hex digits, first
 * byte first.
 */
#include "peer/Guid.h"

#include "platform/Random.h"

namespace tessorin {

Guid createGuid(RandomSource& random) {
    Guid guid;
    random.fillBytes(guid.bytes.data(), guid.bytes.size());
    if (guid.isZero()) {
        // Adding 1 to one word of an all-zero value makes it nonzero: w = 2 sets byte 8 to 1.
        int w = static_cast<int>(random.pick() & 3u);
        guid.setWord(w, guid.word(w) + 1);
    }
    return guid;
}

std::string guidToHex(const Guid& guid) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(32);
    for (uint8_t b : guid.bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool guidFromHex(std::string_view text, Guid& out) {
    // Characters past the 32nd are ignored.
    if (text.size() < 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        // Bytes before the bad pair are already written to `out` by now.
        if (high < 0 || low < 0) return false;
        out.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace tessorin
