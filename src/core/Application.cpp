/*
 * Ties the main window to the servent's life: the services start first, commands reach the window
 * only while it exists, and closing it clears the posted commands and requests the quit.
 */
#include "core/Application.h"

#include "ui/MainWindow.h"

namespace tessorin {

Application::Application(AppOptions options) : Servent(std::move(options)) {}

Application::~Application() {
    if (started() && !tornDown() && mainWindow) closeMainWindow();
}

int Application::startUp() {
    // A failed start leaves no window, so the destructor has none to close.
    if (int result = startServices(); result != 0) return result;
    mainWindow = std::make_unique<MainWindow>(*this);
    mainWindow->create();
    return 0;
}

bool Application::timerRunning() const {
    return mainWindow && mainWindow->timerRunning();
}

void Application::sendCommand(int command) {
    if (mainWindow) mainWindow->command(command);
}

void Application::closeMainWindow() {
    // The writes of the end of the run get the descriptors kept for them.
    releaseShutdownReserve();
    if (mainWindow) {
        mainWindow->destroy();
        mainWindow.reset();
    }
    clearPostedCommands();
    quitRequested_ = true;
}

}  // namespace tessorin
