#pragma once
#include <memory>

#include "servent/Servent.h"
#include "ui/ListTables.h"

namespace tessorin {

class MainWindow;

// What a front end creates: the servent, the tables that show its lists (from its creation
// to its end) and, on top of them, the main window with its views. Everything runs on the one
// user-interface thread.
class Application : public Servent {
    // Declared before the main window, which uses them, and destroyed after it.
    ListTables tables_;

  public:
    explicit Application(AppOptions options = {});
    // Closes the main window if it is still open, then the servent tears down.
    ~Application() override;

    // Start-up: the services, then the main window (its creation creates the views; the
    // configuration view starts the listener), statistics, timer, net file and summary panels.
    // 0 when running, 1 when the process cannot set up its sockets.
    int startUp();
    // The main window's Close: destroys it (net file saved, views destroyed) and asks the
    // loop to quit.
    void closeMainWindow();
    bool quitRequested() const { return quitRequested_; }
    // Whether the main window's 20 ms timer runs (from its creation to its destruction).
    bool timerRunning() const;

    // The main window with its views: from startUp to closeMainWindow, else null.
    MainWindow* mainWindow() const { return mainWindow_.get(); }

    // The tables of the downloads, queue, uploads, connections and search results lists.
    ListTables& tables() { return tables_; }
    const ListTables& tables() const { return tables_; }

  private:
    std::unique_ptr<MainWindow> mainWindow_;
    bool quitRequested_ = false;
};

}  // namespace tessorin
