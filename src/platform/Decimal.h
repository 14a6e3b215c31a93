#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessorin {

// The one reading of decimal numbers in texts (settings, locations, host texts, list cells,
// HTTP headers, typed fields). Each caller states its edges: which blanks come before the
// number and the bounds the value saturates at.
//
// Overflow rule: digits are always consumed to the last one, and the value stops at the
// caller's bound once the digits would pass it (saturation, never wrap-around); `wrapped32` is
// the value modulo 2^32, which is how a 32-bit register would have read the same digits.

// The blanks skipped before an optional sign.
enum class LeadingBlanks {
    None,
    SpacesAndTabs,
    // ' ', '\t', '\n', '\v', '\f', '\r': what the C library's number readers skip.
    AllWhiteSpace,
};

struct DecimalDigits {
    uint64_t value = 0;      // saturated at the bound
    uint32_t wrapped32 = 0;  // the exact value modulo 2^32
    size_t end = 0;          // index after the last digit
    int count = 0;           // how many digits there were
};

// The digits at `pos` (none: count 0, end == pos).
inline DecimalDigits readDecimalDigits(std::string_view text, size_t pos, uint64_t bound) {
    DecimalDigits digits;
    size_t i = pos;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (bound < digit || digits.value > (bound - digit) / 10) {
            digits.value = bound;
        } else {
            digits.value = digits.value * 10 + digit;
        }
        digits.wrapped32 = digits.wrapped32 * 10u + static_cast<uint32_t>(digit);
        ++digits.count;
        ++i;
    }
    digits.end = i;
    return digits;
}

struct SignedDecimal {
    int64_t value = 0;  // within [-negativeBound, positiveBound]
    bool negative = false;
    DecimalDigits digits;  // of the magnitude
};

// Blanks, an optional '+' or '-', then digits, from `pos`; 0 when there are no digits. A
// positive value saturates at `positiveBound`, a negative one at -`negativeBound` (both at
// most 2^63 - 1 and 2^63).
inline SignedDecimal readSignedDecimal(std::string_view text, size_t pos, LeadingBlanks blanks,
                                       uint64_t positiveBound, uint64_t negativeBound) {
    auto isBlank = [blanks](char c) {
        switch (blanks) {
            case LeadingBlanks::None:
                return false;
            case LeadingBlanks::SpacesAndTabs:
                return c == ' ' || c == '\t';
            case LeadingBlanks::AllWhiteSpace:
                return c == ' ' || (c >= '\t' && c <= '\r');
        }
        return false;
    };
    size_t i = pos;
    while (i < text.size() && isBlank(text[i])) ++i;
    SignedDecimal result;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) result.negative = text[i++] == '-';
    result.digits = readDecimalDigits(text, i, result.negative ? negativeBound : positiveBound);
    result.value = result.negative ? static_cast<int64_t>(0 - result.digits.value)
                                   : static_cast<int64_t>(result.digits.value);
    return result;
}

// The number at `from` as location texts, typed host texts and list cells give ports and
// indexes: blanks and tabs, a sign, digits, saturated at the 32-bit limits; 0 without digits.
inline int32_t leadingDecimal(std::string_view text, size_t from = 0) {
    return static_cast<int32_t>(
        readSignedDecimal(text, from, LeadingBlanks::SpacesAndTabs, INT32_MAX, uint64_t{1} << 31)
            .value);
}

// The number at `from` read as the C library's strtol reads it on this system (64-bit long):
// any white space, a sign, digits, saturated at the 64-bit limits; 0 without digits.
inline int64_t leadingLong(std::string_view text, size_t from = 0) {
    return readSignedDecimal(text, from, LeadingBlanks::AllWhiteSpace, INT64_MAX, uint64_t{1} << 63)
        .value;
}

}  // namespace tessorin
