#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/AsciiText.h"

namespace tessorin {

// Small text helpers shared by the two sides of the HTTP file exchange. Pure functions; any
// thread.

// Largest size or offset the transfers keep. Far above any file the network carries (the wire
// has 32-bit sizes), and small enough that the progress arithmetic cannot overflow 64 bits.
inline constexpr int64_t kMaxTransferSize = 1'000'000'000'000'000;

// Case-insensitive comparisons come from platform/AsciiText.h.

// Reads the decimal digits at `pos` (no sign, no blanks), advancing `pos` past them. The value
// stops growing at kMaxTransferSize. `digits` receives how many digits were read.
int64_t readDigits(std::string_view text, size_t& pos, int* digits = nullptr);
// The number at `pos` as the C library's atoi reads it: blanks, an optional sign, digits;
// 0 when there are none. Saturates at +/- kMaxTransferSize.
int64_t readSignedNumber(std::string_view text, size_t pos);

// A status line that carries the file: "HTTP" (with a version or without), blanks, then 200,
// or 206, the standard answer to a range request; any other line refuses.
bool isSuccessStatusLine(std::string_view line);
// The request path as it goes on the request line: '%' and control characters escaped.
std::string escapedRequestPath(const std::string& path);
// The request of a download: the file at `requestPath`, from byte `from` with an open range
// when it is not 0.
std::string downloadRequest(const std::string& requestPath, int64_t from);

}  // namespace tessorin
