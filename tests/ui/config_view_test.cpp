// The configuration view: what its initialisation loads, and every handler, over a real
// servent with its listener, its shared file database and a scripted directory chooser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "application/Application.h"
#include "net/Listener.h"
#include "peer/PeerNetwork.h"
#include "servent/UploadManager.h"
#include "share/SharedFileDatabase.h"
#include "support/ui_fixture.h"
#include "ui/ConfigView.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

using test::ui::iniValue;
using test::ui::UiServent;

// 10.0.0.200 in network byte order, read as a signed 32-bit integer.
constexpr int32_t kAddress10_0_0_200 = static_cast<int32_t>(0xC800000Au);

// Each setting is checked twice: the value in effect and the text or tick the view shows for it,
// so a field that loads from the wrong setting fails even when the ini was read correctly.
TEST(ConfigView, InitialisationLoadsTheValuesTheServentRuns) {
    // The forced address goes into the ini as a decimal signed number. 0xC800000A is above the
    // int32_t maximum, so the line written here reads forceip_addr=-939524086.
    UiServent s(UiServent::Options{
        .extraIni = "forceip=1\nforceip_addr=" + std::to_string(kAddress10_0_0_200) +
                    "\nconspeed=56\nmaxlsres=10\nmyttl2=3\nmaxttl2=9\nthrottle=1\nulrate=1500\n"
                    "extlist=mp3;ogg\n"});
    Application& app = s.app();
    Dialog& view = s.view(MainWindow::kConfigView);
    EXPECT_TRUE(app.settings().inEffect(setting::ForceIp));
    EXPECT_TRUE(view.checked(ids::kCfgForceIp));
    EXPECT_EQ(app.settings().inEffect(setting::ForcedIpAddress), kAddress10_0_0_200);
    EXPECT_EQ(view.text(ids::kCfgForcedAddress), "10.0.0.200");
    EXPECT_EQ(app.settings().inEffect(setting::ConnectionSpeed), 56);
    EXPECT_EQ(view.text(ids::kCfgSpeed), "56");
    // The ini text above sets no port and the listen option is left alone, so this run has port 0.
    // The listener checks at the end rest on that.
    EXPECT_EQ(view.text(ids::kCfgPort), "0");
    EXPECT_EQ(app.settings().inEffect(setting::MaxLocalResults), 10);
    EXPECT_EQ(view.text(ids::kCfgResultLimit), "10");
    EXPECT_EQ(app.settings().inEffect(setting::MyTtl), 3);
    EXPECT_EQ(view.text(ids::kCfgMyTtl), "3");
    // The maximum TTL in effect is read from the peer network object, while MyTtl above is read
    // from the settings.
    EXPECT_EQ(app.peerNetwork()->maxTtl, 9);
    EXPECT_EQ(view.text(ids::kCfgMaxTtl), "9");
    EXPECT_TRUE(app.settings().inEffect(setting::ThrottleUploads));
    EXPECT_TRUE(view.checked(ids::kCfgThrottle));
    EXPECT_TRUE(view.enabled(ids::kCfgThrottle));
    // The rate is shown in whole kB/s and keeps its bytes.
    EXPECT_EQ(view.text(ids::kCfgUploadRate), "2");
    // 1500 / 1000 is 1.5 and is displayed as 2. Filling the field must not feed the rounded number
    // back into the setting, or merely opening the view would turn 1500 into 2000.
    EXPECT_EQ(app.settings().inEffect(setting::UploadRate), 1500);
    EXPECT_EQ(view.text(ids::kCfgExtensions), "mp3;ogg");
    EXPECT_EQ(view.text(ids::kCfgSharedDirectories), s.box.sharedDir());
    EXPECT_EQ(view.text(ids::kCfgDownloadDirectory), s.box.downloadDir());
    // Listening was started from the view: port 0 disables it.
    EXPECT_EQ(app.listener(), nullptr);
    EXPECT_EQ(view.text(ids::kCfgPortStatus), "Listening disabled");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the label is left open here.
    EXPECT_EQ(view.text(ids::kCfgFilesScanned).rfind("Files ", 0), 0u);
}

// Each case uses two servents: the first takes the typed address and saves it, the second starts
// from that saved text and must show the same address again.
TEST(ConfigView, TheForcedAddressIsStoredAsASignedNumberAndReadBack) {
    struct Case {
        const char* typed;
        int32_t stored;
    };
    const Case cases[] = {
        {"10.0.0.200", kAddress10_0_0_200},
        {"127.0.0.1", 0x0100007F},
        {"not an address", -1},
        {"255.255.255.255", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Declared outside the inner block so that the saved text outlives the first servent,
        // which is destroyed before the second one starts. Nothing but this string passes between
        // the two runs.
        std::string ini;
        {
            UiServent s;
            Dialog& view = s.view(MainWindow::kConfigView);
            ASSERT_EQ(view.userType(ids::kCfgForcedAddress, c.typed), 0);
            // The address is stored as soon as it is typed, while the force box is still unticked.
            // The box decides separately whether forcing is on.
            EXPECT_EQ(s.app().settings().inEffect(setting::ForcedIpAddress), c.stored);
            ASSERT_EQ(view.userClick(ids::kCfgForceIp), 0);
            EXPECT_TRUE(s.app().settings().inEffect(setting::ForceIp));
            ini = s.stop();
            // The tick is saved even when the address is -1, so forceip=1 together with
            // forceip_addr=-1 is a state that the next start has to accept.
            EXPECT_EQ(iniValue(ini, "forceip_addr"), std::to_string(c.stored));
            EXPECT_EQ(iniValue(ini, "forceip"), "1");
        }
        UiServent again(UiServent::Options{.wholeIni = ini});
        EXPECT_EQ(again.app().settings().inEffect(setting::ForcedIpAddress), c.stored);
        EXPECT_TRUE(again.app().settings().inEffect(setting::ForceIp));
        Dialog& view = again.view(MainWindow::kConfigView);
        if (c.stored != -1) {
            EXPECT_EQ(view.text(ids::kCfgForcedAddress), c.typed);
        } else {
            EXPECT_EQ(view.text(ids::kCfgForcedAddress), "");  // none to show
        }
    }
}

// The "Throttle uploads" box puts the rate beside it in effect for all uploads; the file keeps
// the box as "throttle" and the rate in bytes per second as "ulrate".
TEST(ConfigView, TheThrottleBoxAndItsRateLimitTheUploads) {
    // Kept outside the block for the second servent below, which starts from this text alone.
    std::string ini;
    {
        UiServent s;
        Application& app = s.app();
        Dialog& view = s.view(MainWindow::kConfigView);
        // Works out the limit from the current settings on every call, so each check sees the
        // effect of the step just before it. The result is 0 while the box is unticked, whatever
        // rate is stored.
        auto limit = [&app] { return uploadRates(app.settings()).bytesPerSecond; };
        EXPECT_EQ(view.text(ids::kCfgUploadRate), "0");
        EXPECT_EQ(limit(), 0);
        // The field counts in units of 1000 bytes: 1000 typed becomes 1000 * 1000 = 1000000 bytes
        // per second.
        ASSERT_EQ(view.userType(ids::kCfgUploadRate, "1000"), 0);
        EXPECT_EQ(app.settings().inEffect(setting::UploadRate), 1000000);
        EXPECT_EQ(limit(), 0);  // the box is not ticked
        ASSERT_EQ(view.userClick(ids::kCfgThrottle), 0);
        EXPECT_EQ(limit(), 1000000);
        ASSERT_EQ(view.userType(ids::kCfgUploadRate, ""), 0);  // no number: nothing changes
        EXPECT_EQ(limit(), 1000000);
        ASSERT_EQ(view.userType(ids::kCfgUploadRate, "250"), 0);
        EXPECT_EQ(limit(), 250000);
        // Unticking lifts the limit but keeps the rate: the next click brings throttling back
        // without the rate being typed again, and 250000 is what gets saved.
        ASSERT_EQ(view.userClick(ids::kCfgThrottle), 0);
        EXPECT_EQ(limit(), 0);
        ASSERT_EQ(view.userClick(ids::kCfgThrottle), 0);
        // Pins the share of one tick for a rate of 250000 bytes per second, so a change in how the
        // rate is spread over ticks fails here.
        EXPECT_EQ(uploadRates(app.settings()).bytesPerTick, 4096);
        ini = s.stop();
        EXPECT_EQ(iniValue(ini, "throttle"), "1");
        EXPECT_EQ(iniValue(ini, "ulrate"), "250000");
    }
    UiServent again(UiServent::Options{.wholeIni = ini});
    EXPECT_TRUE(again.view(MainWindow::kConfigView).checked(ids::kCfgThrottle));
    // 250000 / 1000 = 250, the number typed in the first run.
    EXPECT_EQ(again.view(MainWindow::kConfigView).text(ids::kCfgUploadRate), "250");
    EXPECT_EQ(uploadRates(again.app().settings()).bytesPerSecond, 250000);
}

// Goes from a running listener to none and then to a listener on another port. At each step the
// port is typed first and the old state must still hold until the update button is clicked.
TEST(ConfigView, ThePortChangesNothingUntilUpdate) {
    UiServent s(UiServent::Options{.listen = true});
    Application& app = s.app();
    Dialog& view = s.view(MainWindow::kConfigView);
    ASSERT_NE(app.listener(), nullptr);
    EXPECT_EQ(app.listener()->port(), s.port());
    const std::string listening = "Current port: " + std::to_string(s.port());
    EXPECT_EQ(view.text(ids::kCfgPortStatus), listening);

    // Typing 0 leaves both the listener and its status line as they were. Were the field to act on
    // each edit, half-typed port numbers would be opened as well.
    ASSERT_EQ(view.userType(ids::kCfgPort, "0"), 0);
    EXPECT_NE(app.listener(), nullptr);
    EXPECT_EQ(view.text(ids::kCfgPortStatus), listening);
    ASSERT_EQ(view.userClick(ids::kCfgUpdatePort), 0);
    EXPECT_EQ(app.listener(), nullptr);
    EXPECT_EQ(view.text(ids::kCfgPortStatus), "Listening disabled");

    const int port = test::freeLoopbackPort();
    ASSERT_EQ(view.userType(ids::kCfgPort, std::to_string(port)), 0);
    // Still without a listener, since port 0 was applied above and the new number has only been
    // typed.
    EXPECT_EQ(app.listener(), nullptr);
    ASSERT_EQ(view.userClick(ids::kCfgUpdatePort), 0);
    ASSERT_NE(app.listener(), nullptr);
    EXPECT_EQ(view.text(ids::kCfgPortStatus), "Current port: " + std::to_string(port));
    // A real TCP connection shows that the port is open, which the status text alone would not
    // prove.
    auto client = test::servent::RawSocket::connectTo(port);
    ASSERT_NE(client, nullptr);
    // The accepted connection appears among the pending ones only once the servent has been
    // ticked, so the test ticks until it is there instead of checking straight away.
    EXPECT_TRUE(s.tickUntil([&] { return app.connections().pending().size() == 1; }));
    EXPECT_EQ(iniValue(s.stop(), "port"), std::to_string(port));
}

// The rows run in order on one servent, so some expected values are what an earlier row left
// behind. Reordering the rows changes what they should expect.
TEST(ConfigView, NumberFieldsTakeEffectAtOnceAndIgnoreWhatIsNoNumber) {
    UiServent s;
    Application& app = s.app();
    Dialog& view = s.view(MainWindow::kConfigView);
    struct Case {
        int field;
        const char* typed;
        // A function rather than a value, because the setting has to be read after the typing. It
        // also lets one table cover values held in the settings and in the peer network.
        std::function<int32_t()> value;
        int32_t expected;
    };
    // Empty text keeps the 2 from the row before. 99999999999 does not fit in 32 bits and is
    // ignored, so 4 stays. The empty result limit keeps 64, the value in effect before any row
    // sets it, whereas 0 is a number and is taken. 4294967295 fits in 32 unsigned bits and reads
    // as -1 when signed.
    const Case cases[] = {
        {ids::kCfgMaxTtl, "2", [&] { return app.peerNetwork()->maxTtl; }, 2},
        {ids::kCfgMaxTtl, "", [&] { return app.peerNetwork()->maxTtl; }, 2},
        {ids::kCfgMyTtl, "4", [&] { return app.settings().inEffect(setting::MyTtl); }, 4},
        {ids::kCfgMyTtl, "99999999999", [&] { return app.settings().inEffect(setting::MyTtl); }, 4},
        {ids::kCfgResultLimit, "",
         [&] { return app.settings().inEffect(setting::MaxLocalResults); }, 64},
        {ids::kCfgResultLimit, "0",
         [&] { return app.settings().inEffect(setting::MaxLocalResults); }, 0},
        {ids::kCfgSpeed, "112", [&] { return app.settings().inEffect(setting::ConnectionSpeed); },
         112},
        {ids::kCfgSpeed, "4294967295",
         [&] { return app.settings().inEffect(setting::ConnectionSpeed); },
         -1},  // no range is imposed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " '" << c.typed << "'");
        ASSERT_EQ(view.userType(c.field, c.typed), 0);
        EXPECT_EQ(c.value(), c.expected);
    }
    // Saved once after all the rows, so the file holds the last accepted value of each field; the
    // ignored entries leave no trace.
    std::string ini = s.stop();
    EXPECT_EQ(iniValue(ini, "maxttl2"), "2");
    EXPECT_EQ(iniValue(ini, "myttl2"), "4");
    EXPECT_EQ(iniValue(ini, "maxlsres"), "0");
    EXPECT_EQ(iniValue(ini, "conspeed"), "-1");
}

// A semicolon goes between the old text and the new path unless the text is empty or already ends
// in one: "/a" gives "/a;/music", and "/a;" gives the same, without a doubled separator.
TEST(ConfigView, AddDirectoryAppendsTheChosenPath) {
    struct Case {
        const char* before;
        // nullopt plays a cancelled chooser, which must leave the list untouched.
        std::optional<std::string> chosen;
        const char* after;
    };
    const Case cases[] = {
        {"", "/music", "/music"},      {"/a;", "/music", "/a;/music"},
        {"/a", "/music", "/a;/music"}, {"/a;/b", "/music", "/a;/b;/music"},
        {"/a", std::nullopt, "/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // A new servent for each case, so that the count of chooser calls below starts from zero.
        UiServent s;
        Dialog& view = s.view(MainWindow::kConfigView);
        ASSERT_EQ(view.userType(ids::kCfgSharedDirectories, c.before), 0);
        // The scripted answer has to be queued before the click, because the chooser is asked
        // while the click is being handled.
        s.frontEnd.chooserAnswers.push_back(c.chosen);
        ASSERT_EQ(view.userClick(ids::kCfgAddDirectory), 0);
        ASSERT_EQ(s.frontEnd.chooserCalls.size(), 1u);
        EXPECT_EQ(s.frontEnd.chooserCalls[0].ownerResource, kConfigViewDialog);
        EXPECT_EQ(s.frontEnd.chooserCalls[0].preselected, "");
        EXPECT_EQ(view.text(ids::kCfgSharedDirectories), c.after);
        // The path was put into the field by the program, not typed by the user, and it still has
        // to reach the stored setting.
        EXPECT_EQ(s.app().settings().get(setting::SharedDirectories), c.after);
    }
}

// The environment is changed before the servent is built, because the default directory is worked
// out from it. Locals are destroyed in reverse order, so the servent is gone before the variables
// and the sandbox are.
TEST(ConfigView, TheDesktopFolderIsTheDefaultDownloadDirectory) {
    test::Sandbox home;
    home.makeDir("Desktop");
    test::ui::ScopedEnv homeVariable("HOME", home.root());
    // Points at a folder inside the sandbox that is not created here, so a user-dirs file of the
    // account running the test cannot influence the result.
    test::ui::ScopedEnv configVariable("XDG_CONFIG_HOME", home.path("config"));
    // Names no download path, which leaves the default to fill the gap.
    const std::string quiet = "[tessorin]\nkeepupnet=0\nport=0\n";
    UiServent s(UiServent::Options{.wholeIni = quiet});
    Dialog& view = s.view(MainWindow::kConfigView);
    EXPECT_EQ(s.main().configView().defaultDownloadDirectory(), home.path("Desktop"));
    EXPECT_EQ(view.text(ids::kCfgDownloadDirectory), home.path("Desktop"));
    // Read here first, the default holds for everyone who asks later with another default.
    EXPECT_EQ(s.app().settings().get(setting::DownloadPath), home.path("Desktop"));

    // No answer has been queued, so the chooser counts as cancelled. The call is still recorded,
    // and it must have opened at the current directory.
    ASSERT_EQ(view.userClick(ids::kCfgDownloadDirectory), 0);  // cancelled
    ASSERT_EQ(s.frontEnd.chooserCalls.size(), 1u);
    EXPECT_EQ(s.frontEnd.chooserCalls[0].preselected, home.path("Desktop"));
    EXPECT_EQ(view.text(ids::kCfgDownloadDirectory), home.path("Desktop"));
    s.frontEnd.chooserAnswers.push_back(s.box.downloadDir());
    ASSERT_EQ(view.userClick(ids::kCfgDownloadDirectory), 0);
    EXPECT_EQ(view.text(ids::kCfgDownloadDirectory), s.box.downloadDir());
    std::string ini = s.stop();
    EXPECT_EQ(iniValue(ini, "downloadpath"), s.box.downloadDir());
}

// Without a desktop folder downloads never go to the home directory itself, where the user's
// start-up files live: the download folder of the user-dirs file, else ~/Downloads, made when
// it is missing.
TEST(ConfigView, WithoutADesktopFolderTheDownloadFolderIsTheDefault) {
    // The flags at the end default to false, so just the symlink rows spell them out.
    struct Case {
        const char* what;
        const char* userDirs;  // nullptr: no user-dirs file; "@" stands for the home's own name
        const char* expected;  // below the home directory
        bool desktopLinksHome = false;
        bool downloadsLinksHome = false;
    };
    // What counts is the directory a path leads to, not its spelling: "$HOME/.", "$HOME/../@" and
    // a link to "." all mean the home directory and are turned down. The folder x is never made,
    // yet "$HOME/x/../../@" must be recognised too. When Downloads itself links home, the name
    // falls back to "Tessorin Downloads".
    const Case cases[] = {
        {"no user-dirs file", nullptr, "Downloads"},
        {"the user-dirs download folder", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "Incoming"},
        {"a desktop folder that is the home directory",
         "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n", "Downloads"},
        {"the home directory spelt with a dot",
         "XDG_DESKTOP_DIR=\"$HOME/.\"\nXDG_DOWNLOAD_DIR=\"$HOME/./\"\n", "Downloads"},
        {"the home directory spelt through its parent",
         "XDG_DESKTOP_DIR=\"$HOME/../@\"\nXDG_DOWNLOAD_DIR=\"$HOME/x/../../@\"\n", "Downloads"},
        {"a desktop folder that links to the home directory", nullptr, "Downloads", true},
        {"download folders that link to the home directory", nullptr, "Tessorin Downloads", true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox home;
        test::ui::ScopedEnv homeVariable("HOME", home.root());
        test::ui::ScopedEnv configVariable("XDG_CONFIG_HOME", home.path("config"));
        home.makeDir("config");
        if (c.userDirs) {
            std::string text = c.userDirs;
            // The last component of the sandbox path is known only at run time. With it,
            // "$HOME/../@" climbs to the parent and comes back down into the same home.
            const std::string own = std::filesystem::path(home.root()).filename().string();
            // Replaces one "@" per pass until none is left. This ends only because the inserted
            // name contains no "@" itself.
            for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, own);
            home.writeFile("config/user-dirs.dirs", text);
        }
        if (c.desktopLinksHome) {
            // A relative link target is resolved from the folder holding the link, so "." here is
            // the home directory itself.
            ASSERT_EQ(::symlink(".", home.path("Desktop").c_str()), 0);
        }
        if (c.downloadsLinksHome) {
            ASSERT_EQ(::symlink(".", home.path("Downloads").c_str()), 0);
        }
        // Built last, after the variables, the user-dirs file and the links are in place, since
        // the default is looked up from them.
        UiServent s(UiServent::Options{.wholeIni = "[tessorin]\nkeepupnet=0\nport=0\n"});
        const std::string expected = home.path(c.expected);
        EXPECT_EQ(s.main().configView().defaultDownloadDirectory(), expected);
        EXPECT_EQ(s.view(MainWindow::kConfigView).text(ids::kCfgDownloadDirectory), expected);
        // The test never makes the expected folder itself, so finding it here shows that the
        // program did. The mode is read only after stat has succeeded, as the && guarantees.
        struct stat info {};
        EXPECT_TRUE(::stat(expected.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    }
}

TEST(ConfigView, SharedDirectoriesAndExtensionsApplyAtTheNextScan) {
    UiServent s;
    Application& app = s.app();
    Dialog& view = s.view(MainWindow::kConfigView);
    s.box.makeDir("more");
    s.box.writeFile("more/a.mp3", "a");
    s.box.writeFile("more/b.ogg", "b");
    // Gives any scan under way a few ticks to finish, so that the count of 0 is a settled starting
    // point and not a scan still running.
    for (int i = 0; i < 5; ++i) s.tick();
    ASSERT_EQ(app.database()->fileCount(), 0);

    // Editing the field stores the list but scans nothing.
    ASSERT_EQ(view.userType(ids::kCfgSharedDirectories, s.box.path("more")), 0);
    ASSERT_EQ(view.userType(ids::kCfgExtensions, "ogg"), 0);
    EXPECT_EQ(app.settings().get(setting::Extensions), "ogg");
    // The same number of ticks again: had the edits started a scan, b.ogg would have a chance to
    // turn up here.
    for (int i = 0; i < 5; ++i) s.tick();
    EXPECT_EQ(app.database()->fileCount(), 0);

    // "Rescan" scans the stored list with the extensions in effect.
    ASSERT_EQ(view.userClick(ids::kCfgRescan), 0);
    // The scan makes progress over ticks, hence the wait. The folder holds a.mp3 and b.ogg, and
    // with "ogg" as the sole extension the count must stop at 1.
    ASSERT_TRUE(s.tickUntil([&] { return app.database()->fileCount() == 1; }));
    std::string path;
    // fileAt returns 0 on success and hands the path back through its second argument.
    ASSERT_EQ(app.database()->fileAt(0, path), 0);
    EXPECT_EQ(path, s.box.path("more/b.ogg"));
    EXPECT_EQ(view.text(ids::kCfgFilesScanned), "Files scanned: 1");
    std::string ini = s.stop();
    EXPECT_EQ(iniValue(ini, "databasepath"), s.box.path("more"));
    EXPECT_EQ(iniValue(ini, "extlist"), "ogg");
}

// Local discovery is on unless turned off; its check box turns it off and on at once, the
// network view's status line says how it stands (here no system bus answers) and the choice
// is kept.
TEST(ConfigView, TheLocalDiscoveryBoxTurnsItOffAndOn) {
    const std::string kOff = "local discovery: off (turned off in the settings)";
    const std::string kNoDaemon = "local discovery: off, no avahi-daemon answers";
    {
        UiServent s;
        Dialog& config = s.view(MainWindow::kConfigView);
        Dialog& network = s.view(MainWindow::kNetworkView);
        EXPECT_TRUE(config.checked(ids::kCfgLocalDiscovery));
        EXPECT_TRUE(s.app().localPeers().enabled());
        // The status needs some ticks before it reports that no daemon answers. The streamed text
        // shows what the line said if the wait runs out.
        ASSERT_TRUE(s.tickUntil([&] { return network.text(ids::kNetLocalDiscovery) == kNoDaemon; }))
            << network.text(ids::kNetLocalDiscovery);
        ASSERT_EQ(config.userClick(ids::kCfgLocalDiscovery), 0);
        EXPECT_FALSE(config.checked(ids::kCfgLocalDiscovery));
        EXPECT_FALSE(s.app().localPeers().enabled());
        // Checked without a tick in between: switching off must update the other view within the
        // click itself.
        EXPECT_EQ(network.text(ids::kNetLocalDiscovery), kOff);
        EXPECT_EQ(iniValue(s.stop(), "localdiscovery"), "0");
    }
    UiServent s(UiServent::Options{.extraIni = "localdiscovery=0\n"});
    Dialog& config = s.view(MainWindow::kConfigView);
    Dialog& network = s.view(MainWindow::kNetworkView);
    EXPECT_FALSE(config.checked(ids::kCfgLocalDiscovery));
    EXPECT_FALSE(s.app().localPeers().enabled());
    EXPECT_EQ(network.text(ids::kNetLocalDiscovery), kOff);
    ASSERT_EQ(config.userClick(ids::kCfgLocalDiscovery), 0);
    EXPECT_TRUE(s.app().localPeers().enabled());
    // Switching on again starts a new search, so this status is waited for, unlike the one for
    // switching off.
    EXPECT_TRUE(s.tickUntil([&] { return network.text(ids::kNetLocalDiscovery) == kNoDaemon; }));
    EXPECT_EQ(iniValue(s.stop(), "localdiscovery"), "1");
}

// Port mapping is on unless turned off; its check box turns it off and on and the choice is
// kept. A test process never asks a gateway, which the status line says; the Config view
// shows that no external address is announced.
TEST(ConfigView, ThePortMappingBoxTurnsItOffAndOn) {
    const std::string kOff = "port mapping: off (turned off in the settings)";
    const std::string kNotHere = "port mapping: off in this run, no gateway is asked";
    const std::string kNone = "External address: none, the local address is announced";
    {
        UiServent s(UiServent::Options{.listen = true});
        Dialog& config = s.view(MainWindow::kConfigView);
        Dialog& network = s.view(MainWindow::kNetworkView);
        EXPECT_TRUE(config.checked(ids::kCfgPortMapping));
        EXPECT_TRUE(s.app().portMapping().enabled());
        // The box is ticked and the feature enabled, yet the status says that no gateway is asked:
        // the choice of the user and what this run does are reported separately.
        ASSERT_TRUE(s.tickUntil([&] { return network.text(ids::kNetPortMapping) == kNotHere; }))
            << network.text(ids::kNetPortMapping);
        EXPECT_EQ(config.text(ids::kCfgExternalAddress), kNone);
        ASSERT_EQ(config.userClick(ids::kCfgPortMapping), 0);
        EXPECT_FALSE(config.checked(ids::kCfgPortMapping));
        EXPECT_FALSE(s.app().portMapping().enabled());
        EXPECT_EQ(network.text(ids::kNetPortMapping), kOff);
        EXPECT_EQ(iniValue(s.stop(), "portmapping"), "0");
    }
    // Designated initialisers must follow the order in which the members are declared, so extraIni
    // has to stay in front of listen.
    UiServent s(UiServent::Options{.extraIni = "portmapping=0\n", .listen = true});
    Dialog& config = s.view(MainWindow::kConfigView);
    Dialog& network = s.view(MainWindow::kNetworkView);
    EXPECT_FALSE(config.checked(ids::kCfgPortMapping));
    EXPECT_EQ(network.text(ids::kNetPortMapping), kOff);
    ASSERT_EQ(config.userClick(ids::kCfgPortMapping), 0);
    EXPECT_TRUE(s.app().portMapping().enabled());
    // Enabling takes effect at once, but the status line is given ticks to catch up before the
    // choice is saved and compared.
    EXPECT_TRUE(s.tickUntil([&] { return network.text(ids::kNetPortMapping) == kNotHere; }));
    EXPECT_EQ(iniValue(s.stop(), "portmapping"), "1");
}

}  // namespace
}  // namespace tessorin
