// The run every front end shares: start-up, the front end's loop of turns with the work it
// adds after each, the main window's Close, the shut-down.
#include "application/Run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/Application.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"

namespace tessorin {
namespace {

// A loop that runs a few turns and records what it saw at each point of the run.
class ScriptedLoop final : public FrontEndLoop {
  public:
    explicit ScriptedLoop(ManualClock& clock, bool closesItself)
        : clock_(clock), closesItself_(closesItself) {}

    void started(Application& app) override {
        events.push_back(app.timerRunning() ? "started, timer running" : "started");
        afterTurn_ = app.afterEachTurn([this, &app] {
            events.push_back("after turn " + std::to_string(app.stats().pingHosts));
        });
    }
    void run(Application& app) override {
        for (int i = 0; i < 2; ++i) {
            clock_.advanceMs(20);
            app.turn();
        }
        if (closesItself_) app.closeMainWindow();
        events.push_back(app.mainWindow() ? "loop ended, window open" : "loop ended");
    }
    void stopping(Application& app) override {
        afterTurn_.reset();
        events.push_back(app.mainWindow() ? "stopping, window open" : "stopping");
        settingsOpen = app.settings().isOpen();
    }

    std::vector<std::string> events;
    bool settingsOpen = false;

  private:
    ManualClock& clock_;
    bool closesItself_;
    Subscription afterTurn_;
};

TEST(Run, StartsRunsTheLoopClosesTheWindowAndShutsDown) {
    for (bool closesItself : {false, true}) {
        SCOPED_TRACE(closesItself ? "the loop runs the Close" : "the run runs the Close");
        test::Sandbox box;
        ManualClock clock;
        ScriptedRandom random;
        std::unique_ptr<Application> owned =
            test::ServentBuilder(box).settings().clock(clock).random(random).create();
        Application& app = *owned;
        ScriptedLoop loop(clock, closesItself);
        EXPECT_EQ(runApplication(app, loop), 0);
        const std::vector<std::string> expected = {
            "started, timer running", "after turn 0", "after turn 0",
            closesItself ? "loop ended" : "loop ended, window open", "stopping"};
        EXPECT_EQ(loop.events, expected);
        // The settings are still open while the front end stops, and written after.
        EXPECT_TRUE(loop.settingsOpen);
        EXPECT_FALSE(app.settings().isOpen());
        EXPECT_TRUE(app.quitRequested());
        EXPECT_TRUE(box.exists("tessorin.net"));
        EXPECT_NE(box.readFile("tessorin.ini").find("clientid128="), std::string::npos);
    }
}

// Work added after each turn runs whether or not the timer runs, and ends with its
// subscription.
TEST(Run, WorkAfterEachTurnEndsWithItsSubscription) {
    test::Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    test::ServentBuilder builder(box);
    std::unique_ptr<Application> owned = builder.settings().clock(clock).random(random).start();
    ASSERT_EQ(builder.startResult(), 0);
    Application& app = *owned;
    int first = 0;
    int second = 0;
    Subscription a = app.afterEachTurn([&] { ++first; });
    {
        Subscription b = app.afterEachTurn([&] { ++second; });
        app.turn();
    }
    app.closeMainWindow();
    app.turn();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    app.tearDown();
}

}  // namespace
}  // namespace tessorin
