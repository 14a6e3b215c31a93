#include "qt/DesktopMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "WebInterface.h"
#include "application/Application.h"
#include "application/Run.h"
#include "qt/MainWindowWidget.h"
#include "qt/QtFrontEnd.h"
#include "ui/MainWindow.h"

namespace tessorin {

namespace {

bool variableSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// The desktop's loop: Qt's event loop with the main window's 20 ms timer (MainWindowWidget),
// and the web interface, off unless "webenabled" is set, served from this same thread with
// its descriptor watched by the event loop.
class DesktopLoop final : public FrontEndLoop {
  public:
    DesktopLoop(QtFrontEnd& frontEnd, bool startMinimised)
        : frontEnd_(frontEnd), startMinimised_(startMinimised) {}

    void started(Application& app) override {
        web::WebOptions webOptions;
        webOptions.desktop = true;
        const std::string settings = app.settings().filePath();
        const size_t slash = settings.find_last_of('/');
        webOptions.profileDirectory =
            slash == std::string::npos ? std::string(".") : settings.substr(0, slash);
        webOptions.say = [](const std::string& text) {
            std::fprintf(stderr, "tessorin: %s\n", text.c_str());
        };
        webOptions.warn = [](const std::string& text) {
            std::fprintf(stderr, "tessorin: error: %s\n", text.c_str());
        };
        web_ = std::make_unique<web::WebInterface>(app, webOptions);
        web_->start();
        if (!web_->running()) return;
        webInput_ =
            std::make_unique<QSocketNotifier>(web_->pollDescriptor(), QSocketNotifier::Read);
        QObject::connect(webInput_.get(), &QSocketNotifier::activated, [this] { web_->run(); });
        // Its own time-outs between the turns; what a tick changed is answered after the turn.
        QObject::connect(&webTimer_, &QTimer::timeout, [this] { web_->run(); });
        webTimer_.start(MainWindow::kTimerPeriodMs);
        answered_ = app.afterEachTurn([this] { web_->afterTick(); });
    }

    void run(Application& app) override {
        MainWindowWidget window(app, frontEnd_);
        if (startMinimised_) window.minimiseAtStart();
        if (!window.closed()) QApplication::exec();
        // A loop that ended some other way still runs the main window's Close.
        window.closeWindow();
    }

    void stopping(Application& app) override {
        // Kept for the report of a failed write: the path goes with the settings' close.
        settingsPath_ = app.settings().filePath();
        answered_.reset();
        webTimer_.stop();
        webInput_.reset();
        web_->stop();
    }

  private:
    QtFrontEnd& frontEnd_;
    const bool startMinimised_;
    std::unique_ptr<web::WebInterface> web_;
    std::unique_ptr<QSocketNotifier> webInput_;
    QTimer webTimer_;
    Subscription answered_;
    std::string settingsPath_;

  public:
    const std::string& settingsPath() const { return settingsPath_; }
};

std::optional<int> runDesktop(int& argc, char** argv, AppOptions options, bool startMinimised) {
    if (!variableSet("DISPLAY") && !variableSet("WAYLAND_DISPLAY")) return std::nullopt;
    // A display that cannot be reached would end the process inside Qt; with the offscreen
    // platform last in the list, Qt lands there instead, and the servent runs headless. A
    // platform the user chose is left as chosen.
    bool chosePlatform = false;
    if (!variableSet("QT_QPA_PLATFORM")) {
        QByteArray platforms;
        if (variableSet("WAYLAND_DISPLAY")) platforms += "wayland;";
        if (variableSet("DISPLAY")) platforms += "xcb;";
        platforms += "offscreen";
        qputenv("QT_QPA_PLATFORM", platforms);
        chosePlatform = true;
    }
    auto application = std::make_unique<QApplication>(argc, argv);
    if (chosePlatform) {
        qunsetenv("QT_QPA_PLATFORM");
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return std::nullopt;
    }
    QApplication::setApplicationName(QStringLiteral("tessorin"));
    // The installed desktop entry's name, so that the desktop matches the window to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessorin.Tessorin"));
    // Minimised into the tray the window is hidden, which must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Declared before the Application, which uses it until its very end.
    QtFrontEnd frontEnd;
    options.frontEnd = &frontEnd;
    options.events = &frontEnd.events;
    Application app(options);
    DesktopLoop loop(frontEnd, startMinimised);
    if (runApplication(app, loop) == 0) return 0;
    const std::string& settingsPath = loop.settingsPath();
    if (int error = app.settingsWriteError(); error != 0) {
        std::fprintf(stderr, "tessorin: error: settings file %s not written: %s\n",
                     settingsPath.c_str(), std::strerror(error));
        // The window has gone; what could not be saved is still told on the desktop.
        QMessageBox::warning(nullptr, QString::fromUtf8(MainWindow::kCaption),
                             QStringLiteral("The settings could not be written to %1: %2")
                                 .arg(QString::fromUtf8(settingsPath.c_str()),
                                      QString::fromLocal8Bit(std::strerror(error))));
    }
    return 1;
}

}  // namespace tessorin
