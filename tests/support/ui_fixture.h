#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Random.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"
#include "support/servent_fixture.h"
#include "ui/FrontEnd.h"

namespace tessorin {
class Application;
class Dialog;
class MainWindow;
}  // namespace tessorin

namespace tessorin::test::ui {

// How long any wait of these helpers may take.
inline constexpr int kWaitMs = 3000;

// A front end whose answers the test chooses: the directory chooser returns the queued
// answers in turn (and cancels when none is left), open requests are recorded, and the list
// width and the notification area are as set.
class ScriptedFrontEnd : public FrontEnd {
  public:
    struct ChooserCall {
        int ownerResource;
        std::string preselected;
    };

    std::optional<std::string> chooseDirectory(const Dialog& owner,
                                               const std::string& preselected) override;
    int openWithDefaultApplication(const std::string& path) override;
    int listUsableWidth(int resource, int control) override;
    bool hasNotificationArea() override { return notificationArea; }

    std::deque<std::optional<std::string>> chooserAnswers;
    std::vector<ChooserCall> chooserCalls;
    std::vector<std::string> opened;
    int usableWidth = 1000;
    bool notificationArea = true;
};

// A servent under test, started, with its main window and views, driven as a front end
// drives them. Automatic connecting is off, names resolve only for "localhost", it shares
// the sandbox's shared folder and downloads into its download folder, and it listens on a
// free loopback port only when asked.
class UiServent {
  public:
    struct Options {
        std::string extraIni{};  // more lines of the settings section
        // The whole settings file instead of the quiet one (and extraIni); nothing dials
        // unless the test ticks.
        std::optional<std::string> wholeIni{};
        std::optional<std::string> netFile{};
        bool listen = false;
        int usableWidth = 1000;
        bool notificationArea = true;
    };

    UiServent();
    explicit UiServent(Options options);
    ~UiServent();
    UiServent(const UiServent&) = delete;
    UiServent& operator=(const UiServent&) = delete;

    Application& app();
    MainWindow& main();
    // The dialog of view `index` (MainWindow::kNetworkView ...).
    Dialog& view(int index);
    int port() const { return port_; }
    bool running() const;

    // One timer tick and the commands it posted; the clock moves on by 20 ms.
    void tick();
    // Ticks until `condition` holds, within the deadline.
    bool tickUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs);
    // Ends the run as the main window's Close does and writes the settings; returns the
    // settings file's text.
    std::string stop();

    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    ScriptedFrontEnd frontEnd;
    // The servent's files: the system's until a test makes a call fail.
    FaultyFileSystem files;

  private:
    int port_ = 0;
    std::unique_ptr<Application> app_;
};

// The keys and values of the settings section of an ini text, in file order of first
// appearance; keys as written.
std::map<std::string, std::string> iniSection(const std::string& ini,
                                              const std::string& section = "tessorin");
// One value of the "tessorin" section, or "<none>" when the key is not there.
std::string iniValue(const std::string& ini, const std::string& key);

// The settings a first run with an empty settings file writes at its exit, and no others:
// the servent identifier, the view shown, the column widths and sort state the views store
// when they are destroyed, and the fields the views fill at their creation, whose change
// handlers store what they show. Each key with its value; "*" stands for the identifier.
std::map<std::string, std::string> firstExitSettings();

// A test peer that joined the servent through its listener (the servent must listen): the
// handshake is done and the servent holds it as a peer link. Null when that failed.
std::unique_ptr<servent::RawSocket> joinAsPeer(UiServent& servent);
// Every complete message the peer has received so far (after ticking the servent until
// `condition` over them holds or the deadline passes).
std::vector<servent::Frame> receiveFrames(
    UiServent& servent, servent::RawSocket& peer,
    const std::function<bool(const std::vector<servent::Frame>&)>& condition,
    int timeoutMs = kWaitMs);

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tessorin::test::ui
