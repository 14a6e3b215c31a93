// The settings table: every key once (the table and the constants come from one list), no
// key read by hand; and the typed access over the settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/AsciiText.h"
#include "servent/Settings.h"
#include "support/Sandbox.h"

namespace tessorin {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readSource(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the settings file tells keys apart: their first 16 characters; the file's reader also
// ignores case.
std::string fileIdentity(const char* key) {
    std::string folded;
    // substr returns a new string that lives as long as the loop, and keys shorter than 16
    // characters are taken whole. The cast to unsigned char keeps characters above 127 from
    // turning negative.
    for (char c : std::string(key).substr(0, 16))
        folded += static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return folded;
}

// Two names that differ only after their 16th character, or only in case, would share one line in
// the file. insert() reports such a second name as already present, and the trace names the key.
TEST(SettingsTable, EachKeyHasOneEntryAsTheFileComparesThem) {
    std::set<std::string> seen;
    for (const SettingEntry& entry : kSettingsTable) {
        SCOPED_TRACE(entry.key);
        ASSERT_NE(std::string(entry.key), "");
        EXPECT_TRUE(seen.insert(fileIdentity(entry.key)).second) << "declared twice";
    }
}

TEST(SettingsTable, NoCodeReadsOrWritesTheFileByAKeyOfItsOwn) {
    // Only the settings file and the table's accessors call the file by key.
    const std::regex byKey(R"(\b(get|set)(Int|String)\()");
    const std::set<std::string> allowed = {"SettingsFile.h", "SettingsFile.cpp", "Settings.cpp"};
    std::vector<std::string> offenders;
    for (const char* folder : {"src", "app", "frontend"}) {
        // The iterator throws when a folder cannot be opened, so a renamed folder fails the test
        // instead of passing with nothing searched.
        for (const auto& file : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(TESSORIN_SOURCE_DIR) / folder)) {
            const std::string extension = file.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            // Only the file name is compared, so a file of the same name in another folder is
            // exempt as well.
            if (allowed.count(file.path().filename().string())) continue;
            const std::string text = readSource(file.path());
            if (std::regex_search(text, byKey)) offenders.push_back(file.path().string());
        }
    }
    EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

// Settings are opened on the sandbox's program path, which leads to tessorin.ini there; a test
// that never calls open() works without a file.
class SettingsTest : public ::testing::Test {
  protected:
    test::Sandbox box;
};

TEST_F(SettingsTest, WithoutAFileEveryReadIsTheDefaultAndNothingIsKept) {
    Settings settings;
    EXPECT_FALSE(settings.isOpen());
    EXPECT_EQ(settings.filePath(), "");
    settings.set(setting::Port, 7000);
    // The 7000 just set is not returned: without a file, get() has only the default to give.
    EXPECT_EQ(settings.get(setting::Port), kDefaultPort);
    EXPECT_EQ(settings.get(setting::Extensions), kDefaultExtensions);
    EXPECT_EQ(settings.get(setting::width::SearchFile), 35000);
    // This setting takes its default from the caller, so the same key reads as true or false by
    // the argument alone.
    EXPECT_TRUE(settings.get(setting::WebEnabled, false));
    EXPECT_FALSE(settings.get(setting::WebEnabled, true));
    EXPECT_EQ(settings.limits().maxPeerLinks, setting::MaxPeerLinks.defaultValue);
    EXPECT_EQ(settings.close(), 0);
}

// Only switches that are set get rewritten: webenabled is read as on but keeps its -1, while
// autocleardl goes from 2 to 0.
TEST_F(SettingsTest, SwitchesReadAnyNumberButZeroAsOnAndAreWrittenAsOneOrZero) {
    box.writeFile("tessorin.ini", "[tessorin]\nautocleardl=2\nautoclearul=0\nwebenabled=-1\n");
    Settings settings;
    settings.open(box.programPath());
    EXPECT_TRUE(settings.get(setting::AutoClearDownloads));
    EXPECT_FALSE(settings.get(setting::AutoClearUploads));
    EXPECT_TRUE(settings.get(setting::WebEnabled, true));  // set in the file: no default
    settings.set(setting::AutoClearUploads, true);
    settings.set(setting::AutoClearDownloads, false);
    EXPECT_EQ(settings.close(), 0);
    EXPECT_EQ(box.readFile("tessorin.ini"),
              "[tessorin]\nautocleardl=0\nautoclearul=1\nwebenabled=-1\n");
}

// get() asks the settings file, while inEffect() answers from a value held in memory. load()
// copies the file's value there, and set() updates both, so code that relies on inEffect() needs a
// load() first.
TEST_F(SettingsTest, AValueInEffectIsItsDefaultUntilLoadedAndFollowsEverySet) {
    box.writeFile("tessorin.ini", "[tessorin]\nmaxdl=9\nsearchmon=1\n");
    Settings settings;
    settings.open(box.programPath());
    // Not yet loaded: the default, whatever the file holds.
    EXPECT_EQ(settings.inEffect(setting::MaxDownloads), 4);
    EXPECT_FALSE(settings.inEffect(setting::MonitorSearches));
    EXPECT_EQ(settings.load(setting::MaxDownloads), 9);
    EXPECT_TRUE(settings.load(setting::MonitorSearches));
    EXPECT_EQ(settings.inEffect(setting::MaxDownloads), 9);
    EXPECT_TRUE(settings.inEffect(setting::MonitorSearches));
    settings.set(setting::MaxDownloads, 2);
    EXPECT_EQ(settings.inEffect(setting::MaxDownloads), 2);
    // A test's value in effect reaches no file.
    settings.TEST_putInEffect(setting::MonitorSearches, false);
    EXPECT_FALSE(settings.inEffect(setting::MonitorSearches));
    EXPECT_EQ(settings.close(), 0);
    // maxdl carries the 2 that was set. searchmon was only loaded and then overridden in memory,
    // so its line stays 1.
    EXPECT_EQ(box.readFile("tessorin.ini"), "[tessorin]\nmaxdl=2\nsearchmon=1\n");
}

// No file is open here, yet the values set still count, because forcedAddress() goes by the values
// in effect and not by the file. The result -1 stands for no forced address, whether forcing is
// off or the address itself is -1.
TEST_F(SettingsTest, TheForcedAddressCountsOnlyWhileForcingIsOn) {
    Settings settings;
    EXPECT_EQ(settings.forcedAddress(), -1);
    settings.set(setting::ForcedIpAddress, 0x0900000A);
    EXPECT_EQ(settings.forcedAddress(), -1);
    settings.set(setting::ForceIp, true);
    EXPECT_EQ(settings.forcedAddress(), 0x0900000A);
    settings.set(setting::ForcedIpAddress, -1);
    EXPECT_EQ(settings.forcedAddress(), -1);
}

// Zero and negative numbers are raised to 1, so acceptpertick=0 and stalltimeout=-5 both give 1,
// while maxlinks=3 is taken as it is. A bound missing from the file keeps its default.
TEST_F(SettingsTest, TheBoundsOnConnectionsAreReadAtOpenAndNeverBelowOne) {
    box.writeFile("tessorin.ini", "[tessorin]\nmaxlinks=3\nacceptpertick=0\nstalltimeout=-5\n");
    Settings settings;
    settings.open(box.programPath());
    EXPECT_EQ(settings.limits().maxPeerLinks, 3);
    EXPECT_EQ(settings.limits().acceptPerTick, 1);
    EXPECT_EQ(settings.limits().stallTimeoutSeconds, 1);
    EXPECT_EQ(settings.limits().maxPending, setting::MaxPending.defaultValue);
}

}  // namespace
}  // namespace tessorin
