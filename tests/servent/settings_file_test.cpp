// The settings file a run writes, byte for byte: what it keeps of the old file (other sections,
// unknown keys, spelling and order), where changed values land, and in which order new keys
// are appended.
#include <gtest/gtest.h>

#include <string>

#include "support/ui_fixture.h"
#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

// The port in [other] must not be taken for the one in [Tessorin]. Port and MAXDL are spelled
// otherwise than a run writes them, conspeed holds a number too large for 32 bits,
// abcdefghijklmnopqrs is longer than the 16 characters by which keys are compared, and mystery
// ends in blanks that must survive. The section [last] shows that new keys go in before the next
// section.
constexpr const char* kBefore =
    "; kept as it is\n"
    "[other]\n"
    "port=1\n"
    "\n"
    "[Tessorin]\n"
    "clientid128=0123456789ABCDEF0123456789ABCDEF\n"
    "Port=0\n"
    "MAXDL = 7\n"
    "conspeed=4294967297\n"
    "autocleardl=2\n"
    "abcdefghijklmnopqrs=5\n"
    "srlv_c1w=30000\n"
    "keepupnet=0\n"
    "downloadpath=/nonexistent/downloads\n"
    "mystery = spaced  \n"
    "[last]\n"
    "x=y\n";

// Keys the section already has are rewritten where they stand, so MAXDL = 7 becomes maxdl=7; keys
// it lacks follow its last line, from maxttl2 to databasepath. The whole text is compared, so a
// new setting that a run writes, or another order of writing, means changing the expected text.
TEST(SettingsFile, ARunWritesTheSameBytesAsEver) {
    test::Sandbox home;
    test::ui::ScopedEnv homeVariable("HOME", home.root());
    test::ui::UiServent s(test::ui::UiServent::Options{.wholeIni = kBefore});
    Dialog& config = s.view(MainWindow::kConfigView);
    ASSERT_EQ(config.userType(ids::kCfgMyTtl, "3"), 0);
    ASSERT_EQ(config.userClick(ids::kCfgForceIp), 0);
    // The address is stored as a number with its first octet in the lowest byte: 10 + 9 * 16777216
    // = 150994954, the forceip_addr expected below.
    ASSERT_EQ(config.userType(ids::kCfgForcedAddress, "10.0.0.9"), 0);
    ASSERT_EQ(config.userType(ids::kCfgExtensions, "ogg;mp3"), 0);
    ASSERT_EQ(config.userType(ids::kCfgSpeed, "56"), 0);
    Dialog& downloads = s.view(MainWindow::kDownloadsView);
    // The file's autocleardl=2 counts as on, so a single click turns it off and 0 is expected.
    ASSERT_EQ(downloads.userClick(ids::kDlAutoClear), 0);
    Dialog& monitor = s.view(MainWindow::kMonitorView);
    ASSERT_EQ(monitor.userClick(ids::kMonEnable), 0);
    ASSERT_EQ(monitor.userType(ids::kMonLimit, "5"), 0);
    Dialog& search = s.view(MainWindow::kSearchView);
    ASSERT_EQ(search.userType(ids::kSearchMinSpeed, "28"), 0);
    ASSERT_EQ(search.userClickHeader(ids::kSearchResults, 1), 0);
    s.main().switchToView(MainWindow::kSearchView);
    // The text can be compared only once the run has ended.
    const std::string written = s.stop();
    EXPECT_EQ(written,
              "; kept as it is\n"
              "[other]\n"
              "port=1\n"
              "\n"
              "[Tessorin]\n"
              "clientid128=0123456789ABCDEF0123456789ABCDEF\n"
              "port=0\n"
              "maxdl=7\n"
              "conspeed=56\n"
              "autocleardl=0\n"
              "abcdefghijklmnopqrs=5\n"
              "srlv_c1w=30000\n"
              "keepupnet=0\n"
              "downloadpath=/nonexistent/downloads\n"
              "mystery = spaced  \n"
              "maxttl2=7\n"
              "nlvw_w1=35000\n"
              "nlvw_w2=20000\n"
              "nlvw_w3=45000\n"
              "slvw_w1=50000\n"
              "slvw_w2=30000\n"
              "slvw_w3=20000\n"
              "rlvw_w1=50000\n"
              "rlvw_w2=20000\n"
              "rlvw_w3=30000\n"
              "rlvw_w4=0\n"
              "rlvw_w1q=70000\n"
              "rlvw_w2q=30000\n"
              "rlvw_w3q=0\n"
              "srch_minspeed=28\n"
              "srlv_c2w=15000\n"
              "srlv_c3w=15000\n"
              "srlv_c4w=0\n"
              "srlv_c5w=25000\n"
              "srlv_c6w=10000\n"
              "srlv_sc=1\n"
              "srlv_sm=1\n"
              "searchmon=1\n"
              "searchmon_num=5\n"
              "forceip=1\n"
              "forceip_addr=150994954\n"
              "maxlsres=64\n"
              "myttl2=3\n"
              "SelectedWnd=3\n"
              "extlist=ogg;mp3\n"
              "databasepath=\n"
              "[last]\n"
              "x=y\n");
}

}  // namespace
}  // namespace tessorin
