/*
 * Turns byte counts, rates and durations into display text, and reads a stored byte count back.
 * Sizes and rates share one scaling helper and differ in their unit lists, while sizes below 1000
 * skip it and stay whole bytes. Negative input to the formatters counts as zero; text that is no
 * byte count passes through shownSize() unchanged.
 */
#include "platform/Units.h"

#include <cstdio>

namespace tessorin {

namespace {

// `value` / 10^(3 * unit) with one decimal, rounded half up, and the unit it was divided to.
std::string scaled(int64_t value, const char* const* units, int unitCount) {
    // Tenths of the unit: the value divided by 100, then by 10 for each further unit.
    int unit = 0;
    int64_t divisor = 1000;
    // Moves up a unit where rounding would otherwise show 1000.0: for kB the limit is 1000000 -
    // 50, so 999949 gives "999.9 kB" and 999950 gives "1.0 MB". The last unit takes whatever is
    // left.
    while (unit + 1 < unitCount && value >= divisor * 1000 - divisor / 20) {
        divisor *= 1000;
        ++unit;
    }
    int64_t tenths = (value * 10 + divisor / 2) / divisor;
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%lld %s", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10), units[unit]);
    return text;
}

}  // namespace

std::string sizeText(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
    return scaled(bytes, kUnits, 5);
}

std::string exactBytesText(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    std::string digits = std::to_string(bytes);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: with 8 digits, before
        // indexes 2 and 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped + (bytes == 1 ? " byte" : " bytes");
}

std::string rateText(int64_t bytesPerSecond) {
    if (bytesPerSecond < 0) bytesPerSecond = 0;
    static const char* const kUnits[] = {"kB/s", "MB/s", "GB/s"};
    return scaled(bytesPerSecond, kUnits, 3);
}

std::string durationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min",
                      static_cast<long long>(seconds / 3600),
                      static_cast<long long>((seconds / 60) % 60));
    }
    return text;
}

std::optional<int64_t> parseByteCount(std::string_view text) {
    // Eighteen digits stay below 10^18 and so fit in int64_t, while nineteen may not.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string shownSize(std::string_view text) {
    std::optional<int64_t> bytes = parseByteCount(text);
    return bytes ? sizeText(*bytes) : std::string(text);
}

}  // namespace tessorin
