#pragma once
#include <functional>
#include <memory>

#include "model/Signal.h"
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
    // One turn of a front end's loop: the tick while the timer runs (`readiness` as for
    // Servent::tick), then the work added with afterEachTurn, in the order it was added.
    void turn(const pollfd* readiness = nullptr);
    // Work a front end does after every turn (the web interface answers what the tick
    // changed, the status log reports it); it ends with the returned subscription.
    Subscription afterEachTurn(std::function<void()> work) const {
        return turned_.subscribe(std::move(work));
    }

    // The main window with its views: from startUp to closeMainWindow, else null.
    MainWindow* mainWindow() const { return mainWindow_.get(); }

    // The tables of the downloads, queue, uploads, connections and search results lists.
    ListTables& tables() { return tables_; }
    const ListTables& tables() const { return tables_; }

  private:
    std::unique_ptr<MainWindow> mainWindow_;
    bool quitRequested_ = false;
    Signal<> turned_;
};

}  // namespace tessorin
