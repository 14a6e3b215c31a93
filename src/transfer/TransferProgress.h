#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>

namespace tessorin {

// How far a running transfer has come, as numbers: what the Status column, its bar and its
// tooltip are written from. Measured about once a second by the transfer; any thread.
struct TransferProgress {
    int64_t doneBytes = 0;   // bytes of the file held (a download) or sent (an upload) so far
    int64_t totalBytes = 0;  // the file's size; 0 when none was announced
    // The part done in whole percent, rounded; none when the size is unknown.
    std::optional<int> percent;
    // This attempt's bytes per second since its body began (a resumed part not counted),
    // rounded; 0 before any time passed.
    int64_t bytesPerSecond = 0;
    // Whole seconds until the rest arrives at that rate, rounded up; none when the size is
    // unknown, the rate is 0 or more than the size arrived.
    std::optional<int64_t> secondsLeft;

    bool operator==(const TransferProgress&) const = default;
};

// a * b / c rounded to the nearest integer (halves away from zero); -1 when c is 0. The
// progress's sizes stay far below 2^53 / 1000.
inline int64_t roundedRatio(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return -1;
    int64_t product = a * b;
    bool negative = (product < 0) != (c < 0);
    int64_t pa = product < 0 ? -product : product;
    int64_t pc = c < 0 ? -c : c;
    int64_t q = (pa + pc / 2) / pc;
    return negative ? -q : q;
}

// The progress of a transfer that has `done` of `total` bytes and moved `moved` bytes in
// `elapsedMs` milliseconds.
inline TransferProgress measureProgress(int64_t done, int64_t total, int64_t moved,
                                        uint32_t elapsedMs) {
    TransferProgress progress;
    progress.doneBytes = done;
    progress.totalBytes = total;
    if (total > 0) progress.percent = static_cast<int>(roundedRatio(done, 100, total));
    if (elapsedMs > 0)
        progress.bytesPerSecond = std::max<int64_t>(0, roundedRatio(moved, 1000, elapsedMs));
    if (total > 0 && done >= 0 && done <= total && progress.bytesPerSecond > 0)
        progress.secondsLeft =
            (total - done + progress.bytesPerSecond - 1) / progress.bytesPerSecond;
    return progress;
}

}  // namespace tessorin
