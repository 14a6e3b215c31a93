#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "application/Application.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "qt/DialogWidget.h"
#include "qt/MainWindowWidget.h"
#include "qt/QtFrontEnd.h"
#include "support/Sandbox.h"

// Failures show Qt strings as text (and lists of them element by element) instead of bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tessorin::test::desktop {

inline constexpr int kWaitMs = 3000;

// Runs the Qt event loop until `condition` holds or `timeoutMs` has passed; whether it held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs);

// A started servent in its own sandbox with its desktop window shown offscreen: the real
// QtFrontEnd and MainWindowWidget over a real Application. Automatic connecting is off,
// names resolve only for "localhost", nothing listens unless asked. The window's timer is
// stopped so that a test decides when the servent ticks (timer().start() gives it back).
class DesktopServent {
  public:
    struct Options {
        bool listen = false;
        std::string extraIni{};
        // What the desktop says about its notification area; the offscreen desktop has none.
        std::optional<bool> notificationArea{};
        // Why nothing of the run can be saved, as start-up tells the window.
        std::string profileWarning{};
    };

    DesktopServent();
    explicit DesktopServent(Options options);
    ~DesktopServent();
    DesktopServent(const DesktopServent&) = delete;
    DesktopServent& operator=(const DesktopServent&) = delete;

    Application& app() { return *app_; }
    MainWindowWidget& window() { return *window_; }
    DialogWidget& view(int index) { return *window_->viewWidget(index); }
    // The widget of control `id` in view `index` (or in the main dialog for -1), as T.
    template <typename T>
    T* widget(int index, int id) {
        DialogWidget* dialog = index < 0 ? window_->mainDialog() : window_->viewWidget(index);
        return dialog ? qobject_cast<T*>(dialog->widgetFor(id)) : nullptr;
    }
    int port() const { return port_; }
    int quitCalls() const { return quitCalls_; }

    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    QtFrontEnd frontEnd;

  private:
    int port_ = 0;
    int quitCalls_ = 0;
    std::unique_ptr<Application> app_;
    std::unique_ptr<MainWindowWidget> window_;
};

QString fromBytes(const std::string& text);

// What is wrong with how a dialog is drawn, one line per fault: a control that leaves the
// dialog or the window, a label or check box whose text is cut, a control that covers a
// frame's line or caption. Empty when it is drawn right.
std::vector<std::string> layoutFaults(DialogWidget& dialog);
// The same for the whole window: the main dialog and every view, each shown in turn.
std::vector<std::string> windowLayoutFaults(MainWindowWidget& window);

}  // namespace tessorin::test::desktop
