#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

// The number at the start of a text, from `from`: blanks skipped, an optional sign, decimal
// digits; 0 when there is none. Values beyond 32 bits stop at the 32-bit limits. This is how
// location texts and typed host texts give their ports and file indexes.
inline int32_t leadingDecimal(const std::string& text, size_t from = 0) {
    size_t i = from;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace tessorin
