#pragma once

namespace tessorin {

class Application;

// The main window's behaviour without a toolkit: creates the views, drives the 20 ms timer,
// runs the main window's commands, and on destruction saves the net file before any view is
// destroyed. User-interface thread only.
class MainWindow {
public:
    explicit MainWindow(Application& app) : app_(app) {}
    // The dialog's initialisation.
    void create();
    // The dialog's destruction: net file, views, notification icon, quit.
    void destroy();
    // A command of the main window (1015: Update).
    void command(int id);
    bool timerRunning() const { return timerRunning_; }

private:
    Application& app_;
    bool timerRunning_ = false;
};

}  // namespace tessorin
