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

std::optional<int> runDesktop(int& argc, char** argv, AppOptions options) {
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
    if (app.startUp() != 0) return 1;
    // The web interface, off on the desktop unless "webenabled" is set: served from this same
    // thread, its descriptor watched by the event loop.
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
    web::WebInterface webInterface(app, webOptions);
    webInterface.start();
    std::unique_ptr<QSocketNotifier> webInput;
    QTimer webTimer;
    if (webInterface.running()) {
        webInput =
            std::make_unique<QSocketNotifier>(webInterface.pollDescriptor(), QSocketNotifier::Read);
        QObject::connect(webInput.get(), &QSocketNotifier::activated,
                         [&webInterface] { webInterface.run(); });
        QObject::connect(&webTimer, &QTimer::timeout, [&webInterface] {
            webInterface.run();
            webInterface.afterTick();
        });
        webTimer.start(MainWindow::kTimerPeriodMs);
    }
    {
        MainWindowWidget window(app, frontEnd);
        if (!window.closed()) QApplication::exec();
        // A loop that ended some other way still runs the main window's Close.
        window.closeWindow();
    }
    webTimer.stop();
    webInput.reset();
    webInterface.stop();
    const std::string settingsPath = app.settings().filePath();
    app.tearDown();
    if (int error = app.settingsWriteError(); error != 0) {
        std::fprintf(stderr, "tessorin: error: settings file %s not written: %s\n",
                     settingsPath.c_str(), std::strerror(error));
        // The window has gone; what could not be saved is still told on the desktop.
        QMessageBox::warning(nullptr, QString::fromUtf8(MainWindow::kCaption),
                             QStringLiteral("The settings could not be written to %1: %2")
                                 .arg(QString::fromUtf8(settingsPath.c_str()),
                                      QString::fromLocal8Bit(std::strerror(error))));
        return 1;
    }
    return 0;
}

}  // namespace tessorin
