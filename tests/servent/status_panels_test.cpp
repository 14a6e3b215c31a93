/*
 * Checks the texts that the status panels and counters show for given statistics. The test sets
 * numbers in the servent's statistics, calls a function that draws them, and reads the text back
 * from the fields; changing a number alone changes no text.
 */
#include <gtest/gtest.h>

#include "application/Application.h"
#include "servent/StatusPanels.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"

namespace tessorin {
namespace {

// The cases sit on both sides of each new comma, and 1001 shows that later groups keep their
// leading zeros. The last is the largest 32-bit value.
TEST(FormatGrouped, GroupsOfThreeDigits) {
    struct Case {
        uint32_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1001, "1,001"},
        {999999, "999,999"},
        {1000001, "1,000,001"},
        {1234567, "1,234,567"},
        {1000000000, "1,000,000,000"},
        {4294967295u, "4,294,967,295"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatGrouped(c.n), c.text) << c.n;
}

TEST(StatusPanels, TextsOfThePanelsAndCounters) {
    test::Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    std::unique_ptr<Application> owned =
        test::ServentBuilder(box).clock(clock).random(random).create();
    Application& app = *owned;
    app.stats().pingHosts = 3;
    app.stats().pingFiles = 1234567;
    // 1000 * 1024 kilobytes are 1048576000 bytes, shown as 1.0 GB because the display divides by
    // powers of 1000. Likewise 3 kilobytes are 3072 bytes, shown as 3.1 kB.
    app.stats().pingKilobytes = 1000 * 1024;
    showPingTotals(app);
    EXPECT_EQ(app.fields().pingTotals.text(), "3 hosts\r\n1,234,567 files\r\n1.0 GB\r\n");
    // A small total is never "0 MB".
    app.stats().pingKilobytes = 3;
    showPingTotals(app);
    EXPECT_EQ(app.fields().pingTotals.text(), "3 hosts\r\n1,234,567 files\r\n3.1 kB\r\n");
    showConnectionCounts(app);
    EXPECT_EQ(app.fields().connectionCounts.text(),
              "0 tessorinNet\r\n0 uploads\r\n0 downloads\r\n");

    app.stats().messagesReceived = -1;  // shown unsigned
    app.stats().uploadCount = 12;
    // The flags choose which counters are redrawn, so the others keep their old text, even if
    // empty.
    refreshStatistics(app, kStatMessagesReceived | kStatUploadCount);
    EXPECT_EQ(app.fields().messagesReceived.text(), "4294967295");
    EXPECT_EQ(app.fields().uploadCount.text(), "12");
    EXPECT_EQ(app.fields().localSearches.text(), "");  // not selected, not drawn
    refreshStatistics(app, kStatAll);
    EXPECT_EQ(app.fields().localSearches.text(), "0");
    EXPECT_EQ(app.fields().routingErrors.text(), "0");
}

}  // namespace
}  // namespace tessorin
