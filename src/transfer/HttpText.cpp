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

}  // namespace tessorin
