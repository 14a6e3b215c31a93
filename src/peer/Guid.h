#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessorin {

class RandomSource;

// A 16-byte identifier of a message or of a servent. In memory it is also four 32-bit
// little-endian words (bytes 0..3 form word 0, the lowest byte least significant); on the
// wire the bytes go in memory order.
struct Guid {
    std::array<uint8_t, 16> bytes{};

    // Word i (0..3) as an unsigned 32-bit value.
    uint32_t word(int i) const {
        const uint8_t* b = bytes.data() + 4 * i;
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    void setWord(int i, uint32_t value) {
        uint8_t* b = bytes.data() + 4 * i;
        b[0] = static_cast<uint8_t>(value);
        b[1] = static_cast<uint8_t>(value >> 8);
        b[2] = static_cast<uint8_t>(value >> 16);
        b[3] = static_cast<uint8_t>(value >> 24);
    }
    bool isZero() const {
        for (uint8_t b : bytes) {
            if (b != 0) return false;
        }
        return true;
    }
    friend bool operator==(const Guid&, const Guid&) = default;
};

// A new identifier from the random source; never all zero.
Guid createGuid(RandomSource& random);

// The 32-character form: each byte in memory order as two upper-case hex digits.
std::string guidToHex(const Guid& guid);

// Reads the first 32 characters as 16 hex pairs; only 0-9 and A-F are accepted. Returns false
// (and `out` is not to be used) for any other character or a shorter text.
bool guidFromHex(std::string_view text, Guid& out);

}  // namespace tessorin
