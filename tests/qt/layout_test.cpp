#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "peer/PeerNetwork.h"
#include "qt_fixture.h"
#include "support/NetLoopback.h"
#include "ui/MainWindow.h"

namespace tessorin::test::desktop {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Every control of every dialog stays inside its dialog and the window, no label or check
// box has its text cut, and nothing covers a frame's line or caption; also for the longest
// texts the core writes into its status labels.
TEST(QtLayout, StatusTextsFitAndFramesStayClear) {
    DesktopServent servent;
    EXPECT_EQ(joined(windowLayoutFaults(servent.window())), "");

    auto* port = servent.widget<QLabel>(MainWindow::kConfigView, ids::kCfgPortStatus);
    auto* files = servent.widget<QLabel>(MainWindow::kConfigView, ids::kCfgFilesScanned);
    auto* search = servent.widget<QLabel>(MainWindow::kSearchView, ids::kSearchStatus);
    ASSERT_TRUE(port && files && search);
    struct Case {
        TextField& field;
        QLabel* label;
        std::string text;
    };
    StatusFields& fields = servent.app().fields();
    const Case cases[] = {
        {fields.portStatus, port, "Current port: 6346"},
        {fields.portStatus, port, "Current port: 65535"},
        {fields.portStatus, port, "Listening disabled"},
        {fields.filesScanned, files, "Files scanned: 4294967295"},
        {fields.searchStatus, search, "4096 item(s) found..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.field.setText(c.text);
        EXPECT_EQ(c.label->text(), fromBytes(c.text));
        EXPECT_EQ(joined(windowLayoutFaults(servent.window())), "");
    }
}

// The search status line says that a search runs, for how long it has had no result, that it
// cannot have any without a peer, and shows the core's count once results come.
TEST(QtSearchStatus, TellsSearchingFromNoResultsAndShowsTheCount) {
    DesktopServent servent({.listen = true});
    servent.app().mainWindow()->switchToView(MainWindow::kSearchView);
    auto* status = servent.widget<QLabel>(MainWindow::kSearchView, ids::kSearchStatus);
    ASSERT_NE(status, nullptr);
    Dialog& search = *servent.view(MainWindow::kSearchView).dialog();
    auto startSearch = [&] {
        search.userType(ids::kSearchQuery, "some song");
        search.userClick(ids::kSearchButton);
    };

    // Without a peer nothing can answer.
    startSearch();
    EXPECT_EQ(status->text(), QStringLiteral("No results: not connected to the tessorinNet"));

    // A peer that answers the handshake.
    int peer = net::connectLoopback(static_cast<uint16_t>(servent.port()));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(net::sendAll(peer, "TESSORIN CONNECT/0.4\n\n"));
    ASSERT_TRUE(waitFor([&] {
        servent.window().timerTick();
        return servent.app().peerNetwork()->linkCount() == 1;
    }));

    struct Step {
        const char* what;
        uint32_t advanceMs;
        const char* coreWrites;  // null: the core writes nothing
        QString shown;
    };
    const Step steps[] = {
        {"a new search", 0, "Searching...", QStringLiteral("Searching... no results yet (0 s)")},
        {"seconds pass", 12500, nullptr, QStringLiteral("Searching... no results yet (12 s)")},
        {"patience ends", 20000, nullptr, QStringLiteral("No results so far (32 s)")},
        {"results come", 1000, "3 item(s) found...", QStringLiteral("3 item(s) found...")},
        {"and stay counted", 60000, nullptr, QStringLiteral("3 item(s) found...")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        servent.clock.advanceMs(step.advanceMs);
        if (step.coreWrites && std::string(step.coreWrites) == "Searching...") {
            startSearch();
        } else if (step.coreWrites) {
            servent.app().fields().searchStatus.setText(step.coreWrites);
        }
        servent.window().timerTick();
        EXPECT_EQ(status->text(), step.shown);
        EXPECT_FALSE(servent.view(MainWindow::kSearchView)
                         .textCut(servent.view(MainWindow::kSearchView).controlCount() - 1));
    }
    net::closeFd(peer);
}

}  // namespace
}  // namespace tessorin::test::desktop
