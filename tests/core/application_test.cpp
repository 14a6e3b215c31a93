/*
 * Drives an Application through start-up, timer ticks and destruction against a settings file in a
 * sandbox directory, with a manual clock and a scripted random source. A test hands its settings
 * text to the fixture's start() and then looks at the running object, or destroys it first and
 * reads the file that destruction has written. The clock and the random source are lent to the
 * application by address, so the fixture members must outlive it; each test keeps its application
 * in a local variable, which goes first.
 */
#include "core/Application.h"

#include <gtest/gtest.h>

#include "peer/PeerNetwork.h"
#include "support/Sandbox.h"

namespace tessorin {
namespace {

using test::Sandbox;

class ApplicationTest : public ::testing::Test {
protected:
    // The settings are on disk before the application is built, so start-up finds them. A start-up
    // that fails is only an EXPECT: the caller still gets the object and the test goes on.
    std::unique_ptr<Application> start(const std::string& ini) {
        box.writeFile("tessorin.ini", ini);
        auto app = std::make_unique<Application>(AppOptions{box.programPath(), &clock, &random, {}, nullptr});
        EXPECT_EQ(app->startUp(), 0);
        return app;
    }
    // The clientid128 line of the settings file, or "" when there is none.
    std::string storedClientId() const {
        std::string ini = box.readFile("tessorin.ini");
        size_t at = ini.find("clientid128=");
        if (at == std::string::npos) return "";
        size_t end = ini.find_first_of("\r\n", at);
        // "clientid128=" is 12 characters long, so the value begins at at + 12. When no line end
        // follows, end is npos and substr simply stops at the end of the text.
        return ini.substr(at + 12, end - at - 12);
    }
    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
};

bool isUpperHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST_F(ApplicationTest, ClientIdIsKeptOnlyWhenItsFirst32CharactersAreUpperCaseHex) {
    const std::string valid = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* name;
        std::string stored;  // value in the file, or "<none>"
        bool kept;
    };
    const Case cases[] = {
        {"missing", "<none>", false},
        {"empty", "", false},
        {"lowerCase", "00112233445566778899aabbccddeeff", false},
        {"tooShort", valid.substr(0, 31), false},
        {"longerWithValidStart", valid + "12345678", true},
        {"exact", valid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = "[tessorin]\nport=0\nkeepupnet=0\n";
        if (c.stored != "<none>") ini += "clientid128=" + c.stored + "\n";
        auto app = start(ini);
        Guid expected;
        if (c.kept) {
            ASSERT_TRUE(guidFromHex(valid, expected));
            // The expected identifier comes from valid in both kept cases: of the 40 characters in
            // longerWithValidStart only the first 32 count.
            EXPECT_EQ(app->clientId, expected);
        }
        app.reset();  // shut-down writes the settings
        std::string after = storedClientId();
        if (c.kept) {
            EXPECT_EQ(after, c.stored);  // untouched, extra characters included
        } else {
            EXPECT_TRUE(isUpperHex32(after)) << after;
            EXPECT_NE(after, c.stored);
        }
    }
}

TEST_F(ApplicationTest, EmptySettingsGiveTheDefaults) {
    auto app = start("");
    EXPECT_FALSE(app->clientId.isZero());
    ASSERT_NE(app->peerNetwork, nullptr);
    EXPECT_EQ(app->peerNetwork->maxTtl, 7);
    EXPECT_EQ(app->config->getString("extlist", "x"), kDefaultExtensions);
    EXPECT_EQ(app->config->getString("databasepath", "x"), "");
    EXPECT_TRUE(app->timerRunning());
}

TEST_F(ApplicationTest, ANestedTickChangesNothing) {
    auto app = start("[tessorin]\nport=0\nkeepupnet=0\n");
    app->tick();
    // Read after one ordinary tick, so the ticks below are measured against a timer that is known
    // to run.
    int32_t counter = app->statsTickCounter;
    app->timerBusy = true;  // as when a timer message arrives while a tick runs
    app->tick();
    EXPECT_EQ(app->statsTickCounter, counter);
    app->timerBusy = false;
    app->tick();
    EXPECT_EQ(app->statsTickCounter, counter + 1);
}

TEST_F(ApplicationTest, EveryThirtySecondTickRedrawsOnlyTheCountersThatChanged) {
    auto app = start("[tessorin]\nport=0\nkeepupnet=0\n");
    int received = 0, routing = 0, dropped = 0;
    app->fields.messagesReceived.setObserver([&](const std::string&) { ++received; });
    app->fields.routingErrors.setObserver([&](const std::string&) { ++routing; });
    app->fields.messagesDropped.setObserver([&](const std::string&) { ++dropped; });
    // Starts the count from a known place: 31 ticks leave the refresh still to come, and the 32nd
    // brings it and returns the counter to 0. The observers are set after start-up, so nothing it
    // displayed is counted.
    app->statsTickCounter = 0;

    for (int i = 0; i < 31; ++i) app->tick();
    app->stats.messagesDropped = 5;
    EXPECT_EQ(dropped, 0);  // 31 ticks: no refresh yet
    app->tick();            // the 32nd
    EXPECT_EQ(app->statsTickCounter, 0);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(app->fields.messagesDropped.text(), "5");
    EXPECT_EQ(received + routing, 0);

    for (int i = 0; i < 32; ++i) app->tick();  // nothing changed: a refresh with no flags
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(received + routing, 0);
}

TEST_F(ApplicationTest, ShutDownWritesSettingsAndKeepsUnknownOnes) {
    auto app = start("[other]\nx=1\n[tessorin]\nport=0\nkeepupnet=0\nmystery=42\n");
    // The key is not in the file the application started from, so it must be added beside those
    // that were read.
    app->config->setInt("maxttl2", 5);
    app.reset();
    std::string ini = box.readFile("tessorin.ini");
    EXPECT_NE(ini.find("[other]\nx=1\n"), std::string::npos);
    EXPECT_NE(ini.find("mystery=42\n"), std::string::npos);
    EXPECT_NE(ini.find("maxttl2=5\n"), std::string::npos);
}

}  // namespace
}  // namespace tessorin
