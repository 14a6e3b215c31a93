/*
 * Builds tooltip texts for sizes and running transfers by joining the formatted pieces of the
 * shared unit helpers.
 */
#include "ui/Units.h"

namespace tessorin {

std::string sizeToolTip(std::string_view text) {
    std::optional<int64_t> bytes = parseByteCount(text);
    if (!bytes) return {};
    std::string tip = exactBytesText(*bytes);
    // Below 1000 the exact count stands alone: 999 gets no bracketed form, 1000 does.
    if (*bytes >= 1000) tip += " (" + sizeText(*bytes) + ")";
    return tip;
}

std::string progressToolTip(const TransferProgress& progress) {
    std::string tip = rateText(progress.bytesPerSecond);
    // Progress is told only when the done bytes lie within a positive total.
    if (progress.totalBytes > 0 && progress.doneBytes >= 0 &&
        progress.doneBytes <= progress.totalBytes) {
        tip += ", " + sizeText(progress.doneBytes) + " of " + sizeText(progress.totalBytes);
        tip += progress.secondsLeft ? ", " + durationText(*progress.secondsLeft) + " left"
                                    : std::string(", stalled");
    }
    return tip;
}

}  // namespace tessorin
