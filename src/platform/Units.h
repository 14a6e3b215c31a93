#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessorin {

// Sizes, rates and durations as a person reads them, in decimal units (1 kB = 1000 bytes),
// written here alone for every list, panel and tooltip of every front end. Pure functions;
// any thread.

// "999 bytes", "1 byte", "31.8 MB" (one decimal from a kilobyte on: kB, MB, GB, TB, PB).
std::string sizeText(int64_t bytes);
// The exact count with its thousands grouped: "31,752,044 bytes".
std::string exactBytesText(int64_t bytes);
// A rate, always in kB/s or MB/s (or GB/s) with one decimal: "0.0 kB/s", "205.1 kB/s".
std::string rateText(int64_t bytesPerSecond);
// A duration in words: "45 s", "3 min 05 s", "2 h 10 min".
std::string durationText(int64_t seconds);

// A size text as the records keep it (bytes in decimal, nothing else, at most 18 digits);
// none for any other text ("?" of a restored download).
std::optional<int64_t> parseByteCount(std::string_view text);
// A size text as a list shows it: "31.8 MB" for bytes in decimal, any other text as it is.
std::string shownSize(std::string_view text);

}  // namespace tessorin
