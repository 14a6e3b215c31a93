#include "transfer/HttpText.h"

#include <cstdio>

namespace tessorin {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int64_t readDigits(std::string_view text, size_t& pos, int* digits) {
    int64_t value = 0;
    int count = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        if (value < kMaxTransferSize) {
            value = value * 10 + (text[pos] - '0');
            if (value > kMaxTransferSize) value = kMaxTransferSize;
        }
        ++pos;
        ++count;
    }
    if (digits) *digits = count;
    return value;
}

int64_t readSignedNumber(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    int64_t value = readDigits(text, pos);
    return negative ? -value : value;
}

int64_t roundedRatio(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return -1;
    int64_t product = a * b;
    bool negative = (product < 0) != (c < 0);
    int64_t pa = product < 0 ? -product : product;
    int64_t pc = c < 0 ? -c : c;
    int64_t q = (pa + pc / 2) / pc;
    return negative ? -q : q;
}

std::string progressText(int64_t done, int64_t total, int64_t moved, uint32_t elapsedMs) {
    long long percent = total == 0 ? 666 : roundedRatio(done, 100, total);
    long long rate = elapsedMs == 0 ? -1 : roundedRatio(moved, 1000, elapsedMs);
    char text[96];
    std::snprintf(text, sizeof text, "%lld%% (%lld.%lldk/s)", percent, rate / 1000,
                  (rate % 1000) / 100);
    return text;
}

}  // namespace tessorin
