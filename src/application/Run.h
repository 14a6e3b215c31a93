#pragma once

namespace tessorin {

class Application;

// What a front end puts into the one run every front end shares (runApplication): the loop
// itself, and what runs beside the servent. Everything runs on the user-interface thread.
class FrontEndLoop {
  public:
    virtual ~FrontEndLoop() = default;
    // After a successful start-up: what the front end starts beside the servent (the web
    // interface) and the work it adds after each turn (Application::afterEachTurn).
    virtual void started(Application& app) = 0;
    // Runs Application::turn every MainWindow::kTimerPeriodMs until the application asks to
    // quit or the system asks the process to end; either way it may run the main window's
    // Close itself.
    virtual void run(Application& app) = 0;
    // After the loop and the main window's Close, before the services shut down: stops what
    // started() started.
    virtual void stopping(Application& app) = 0;
};

// The start-up, the front end's loop, the main window's Close when the loop has not run it,
// then the shut-down of the services. The exit code: 0, or 1 when the servent could not start
// or its settings could not be written (settingsWriteError tells which).
int runApplication(Application& app, FrontEndLoop& loop);

}  // namespace tessorin
