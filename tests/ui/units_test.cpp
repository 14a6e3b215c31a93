/*
 * Pins the wording of sizes, rates, durations and transfer progress as a person sees them. Both
 * tests run a table of cases, each traced by its input or expected text, so a failure names its
 * row. The first goes from a plain number to its text; the second passes measured byte counts
 * through measureProgress and hands that one result to the status and tooltip writers.
 */
#include "ui/Units.h"

#include <gtest/gtest.h>

#include "ui/ListRows.h"

namespace tessorin {
namespace {

TEST(Units, SizesRatesAndDurationsAsAPersonReadsThem) {
    struct Case {
        int64_t bytes;
        const char* size;
        const char* exact;
        const char* rate;
    };
    // Size and rate differ at the ends: 999 stays in bytes as a size but rounds to 1.0 kB/s, and
    // 10^15 becomes 1.0 PB while rates stop at GB/s. Negative counts read as zero.
    const Case cases[] = {
        {0, "0 bytes", "0 bytes", "0.0 kB/s"},
        {1, "1 byte", "1 byte", "0.0 kB/s"},
        {999, "999 bytes", "999 bytes", "1.0 kB/s"},
        {1000, "1.0 kB", "1,000 bytes", "1.0 kB/s"},
        {205100, "205.1 kB", "205,100 bytes", "205.1 kB/s"},
        {999949, "999.9 kB", "999,949 bytes", "999.9 kB/s"},
        {999950, "1.0 MB", "999,950 bytes", "1.0 MB/s"},  // never "1000.0 kB"
        {31752044, "31.8 MB", "31,752,044 bytes", "31.8 MB/s"},
        {4294967295, "4.3 GB", "4,294,967,295 bytes", "4.3 GB/s"},
        {1'000'000'000'000'000, "1.0 PB", "1,000,000,000,000,000 bytes", "1000000.0 GB/s"},
        {-5, "0 bytes", "0 bytes", "0.0 kB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(sizeText(c.bytes), c.size);
        EXPECT_EQ(exactBytesText(c.bytes), c.exact);
        EXPECT_EQ(rateText(c.bytes), c.rate);
    }
    EXPECT_EQ(durationText(45), "45 s");
    EXPECT_EQ(durationText(185), "3 min 05 s");
    // 3725 s is 1 h 2 min 5 s; from an hour up the seconds are dropped.
    EXPECT_EQ(durationText(3725), "1 h 02 min");

    EXPECT_EQ(sizeToolTip("8315904"), "8,315,904 bytes (8.3 MB)");
    EXPECT_EQ(sizeToolTip("999"), "999 bytes");
    // The 19-digit number would fit an int64_t, yet it gives no tooltip either.
    for (const char* notASize : {"?", "", "12a", "-3", "1234567890123456789"})
        EXPECT_EQ(sizeToolTip(notASize), "") << notASize;
}

// A transfer's progress: the numbers measured, the Status text and the tooltip written from
// them.
TEST(Units, ProgressMeasuredAndWritten) {
    struct Case {
        int64_t done, total, moved;
        uint32_t elapsedMs;
        const char* status;
        const char* tip;
    };
    // First row: 4000000 / 8102000 is 49.4, cut to 49%, and the 4102000 bytes left at 205100 a
    // second take 20 s. A rate of zero, from no bytes moved or no time elapsed, reads "stalled".
    const Case cases[] = {
        {4000000, 8102000, 205100, 1000, "49% (205.1 kB/s)",
         "205.1 kB/s, 4.0 MB of 8.1 MB, 20 s left"},
        {10, 100, 0, 1000, "10% (0.0 kB/s)", "0.0 kB/s, 10 bytes of 100 bytes, stalled"},
        {5096, 14000, 1000, 0, "36% (0.0 kB/s)", "0.0 kB/s, 5.1 kB of 14.0 kB, stalled"},
        // No size announced: the text and the tooltip give the rate alone.
        {12345, 0, 12345, 2000, "6.2 kB/s", "6.2 kB/s"},
        {100, 100, 100, 1000, "100% (0.1 kB/s)", "0.1 kB/s, 100 bytes of 100 bytes, 0 s left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TransferProgress progress = measureProgress(c.done, c.total, c.moved, c.elapsedMs);
        EXPECT_EQ(progress.doneBytes, c.done);
        EXPECT_EQ(progress.totalBytes, c.total);
        EXPECT_EQ(progressText(progress), c.status);
        EXPECT_EQ(statusText(DownloadStatus::Progress, progress), c.status);
        EXPECT_EQ(statusText(UploadStatus::Progress, progress), c.status);
        EXPECT_EQ(progressToolTip(progress), c.tip);
    }
    TransferProgress half = measureProgress(500, 1000, 250, 1000);
    EXPECT_EQ(half.percent, 50);
    EXPECT_EQ(half.bytesPerSecond, 250);
    EXPECT_EQ(half.secondsLeft, 2);
    // With a total of 0 the percentage is absent, not 0.
    EXPECT_EQ(measureProgress(12345, 0, 12345, 2000).percent, std::nullopt);
}

}  // namespace
}  // namespace tessorin
