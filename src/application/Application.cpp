/*
 * Runs the main window on top of the servent: the services start before it, ticks pass only while
 * its timer runs, and closing it clears the deferred work and asks the loop to quit.
 */
#include "application/Application.h"

#include "ui/MainWindow.h"

namespace tessorin {

Application::Application(AppOptions options)
    : Servent(std::move(options)),
      tables_(Servent::transfers(), Servent::connections().list(), Servent::searchResults()) {}

Application::~Application() {
    // Done here, while tables_ and the servent base still exist for the window to use.
    if (started() && !tornDown() && mainWindow_) closeMainWindow();
}

int Application::startUp() {
    if (int result = startServices(); result != 0) return result;
    mainWindow_ = std::make_unique<MainWindow>(*this, tables_);
    mainWindow_->create();
    return 0;
}

bool Application::timerRunning() const {
    return mainWindow_ && mainWindow_->timerRunning();
}

void Application::turn(const pollfd* readiness) {
    if (timerRunning()) tick(readiness);
    turned_.notify();
}

void Application::closeMainWindow() {
    // The writes of the end of the run get the descriptors kept for them.
    releaseShutdownReserve();
    if (mainWindow_) {
        mainWindow_->destroy();
        mainWindow_.reset();
    }
    clearDeferred();
    quitRequested_ = true;
}

}  // namespace tessorin
