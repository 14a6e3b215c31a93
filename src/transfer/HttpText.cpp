#include "transfer/HttpText.h"

#include <cstdio>

#include "platform/Decimal.h"

namespace tessorin {

int64_t readDigits(std::string_view text, size_t& pos, int* digits) {
    DecimalDigits read = readDecimalDigits(text, pos, kMaxTransferSize);
    pos = read.end;
    if (digits) *digits = read.count;
    return static_cast<int64_t>(read.value);
}

int64_t readSignedNumber(std::string_view text, size_t pos) {
    return readSignedDecimal(text, pos, LeadingBlanks::SpacesAndTabs, kMaxTransferSize,
                             kMaxTransferSize)
        .value;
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

}  // namespace tessorin
