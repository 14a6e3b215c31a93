#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/TransferProgress.h"

namespace tessorin {

// Sizes, rates and durations as a person reads them, in decimal units (1 kB = 1000 bytes),
// written here alone for every list, panel and tooltip of every front end.

// "999 bytes", "1 byte", "31.8 MB" (one decimal from a kilobyte on: kB, MB, GB, TB).
std::string sizeText(int64_t bytes);
// The exact count with its thousands grouped: "31,752,044 bytes".
std::string exactBytesText(int64_t bytes);
// A rate, always in kB/s or MB/s (or GB/s) with one decimal: "0.0 kB/s", "205.1 kB/s".
std::string rateText(int64_t bytesPerSecond);
// A duration in words: "45 s", "3 min 05 s", "2 h 10 min".
std::string durationText(int64_t seconds);

// A size text as the records keep it (bytes in decimal, nothing else); none for any other
// text ("?" of a restored download).
std::optional<int64_t> parseByteCount(std::string_view text);
// The tooltip of a size: "8,315,904 bytes (8.3 MB)", "999 bytes"; empty without a size.
std::string sizeToolTip(std::string_view sizeText);
// The tooltip of a running transfer: "205.1 kB/s, 4.0 MB of 8.1 MB, 20 s left" (", stalled"
// while nothing moves; the rate alone when no size was announced).
std::string progressToolTip(const TransferProgress& progress);

}  // namespace tessorin
