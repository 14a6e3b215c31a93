// The real executable and the files of its download directory: a queued download whose name
// an existing file of the user holds is written under another name, the user's file untouched;
// a servent killed with SIGKILL in the middle of a download still knows its partial file at the
// next start and asks only for the rest of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using test::Sandbox;
using test::ScriptedHttpServer;
using test::ServentProcess;

constexpr int kWaitMs = 10000;
const std::string kServentId = "00112233445566778899AABBCCDDEEFF";

bool pumpUntil(ScriptedHttpServer& server, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        server.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CreatedFiles, TheRealExecutableWritesOnlyItsOwnFilesAndResumesAfterAKill) {
    Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    Sandbox box;
    const std::string song = test::patternBytes(20000, 7);
    box.writeFile("downloads/notes.txt", "the user's own notes");
    // A servent that has kept its record before (an empty one): nothing of an older net file
    // is adopted.
    box.writeFile("tessorin.created", "");
    auto start = [&](ScriptedHttpServer& server) {
        // Four loopback hosts where nothing listens and no automatic links: nothing is dialled
        // but the download's own host.
        const std::string where =
            "127.0.0.1:" + std::to_string(server.port()) + ":0:" + kServentId + "\n";
        box.writeFile("tessorin.ini", "[tessorin]\nport=0\nkeepupnet=0\nmaxdl=1\ndownloadpath=" +
                                          box.downloadDir() + "\n");
        box.writeFile("tessorin.net",
                      "127.0.0.1:1\n127.0.0.1:2\n127.0.0.1:3\n127.0.0.1:4\n\nnotes.txt\n" + where);
        auto process = std::make_unique<ServentProcess>(box.root());
        EXPECT_TRUE(process->start({"--headless"}));
        return process;
    };

    ScriptedHttpServer first;
    auto servent = start(first);
    ASSERT_TRUE(pumpUntil(first, [&] { return first.requestComplete(); }));
    EXPECT_EQ(first.received().find("Range:"), std::string::npos) << first.received();
    first.send("HTTP 200 OK\r\nContent-length:20000\r\n\r\n" + song.substr(0, 6000));
    ASSERT_TRUE(
        pumpUntil(first, [&] { return box.readFile("downloads/notes (1).txt").size() == 6000; }));
    servent->signal(SIGKILL);
    servent->waitForExit(kWaitMs);
    EXPECT_EQ(box.readFile("downloads/notes.txt"), "the user's own notes");
    EXPECT_NE(box.readFile("tessorin.created").find(box.path("downloads/notes (1).txt")),
              std::string::npos);

    // The next run: the net file still names the download; it resumes the numbered file.
    ScriptedHttpServer second;
    servent = start(second);
    ASSERT_TRUE(pumpUntil(second, [&] { return second.requestComplete(); }));
    EXPECT_NE(second.received().find("Range: bytes=6000-\r\n"), std::string::npos)
        << second.received();
    second.send("HTTP 200 OK\r\nContent-range: bytes=6000-19999/20000\r\n\r\n" + song.substr(6000));
    second.closeWhenSent();
    ASSERT_TRUE(
        pumpUntil(second, [&] { return box.readFile("downloads/notes (1).txt").size() == 20000; }));
    servent->signal(SIGTERM);
    EXPECT_EQ(servent->waitForExit(kWaitMs), 0) << servent->errorLog();
    EXPECT_TRUE(box.readFile("downloads/notes (1).txt") == song);
    EXPECT_EQ(box.readFile("downloads/notes.txt"), "the user's own notes");
}

// A net file from before the record of created files names a download whose partial file is
// empty: it is adopted and written from its first byte, under its own name.
TEST(CreatedFiles, AnEmptyOlderPartialIsWrittenFromItsFirstByte) {
    Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    Sandbox box;
    const std::string song = test::patternBytes(3000, 5);
    box.writeFile("downloads/song.mp3", "");
    ScriptedHttpServer server;
    box.writeFile("tessorin.ini", "[tessorin]\nport=0\nkeepupnet=0\nmaxdl=1\ndownloadpath=" +
                                      box.downloadDir() + "\n");
    box.writeFile("tessorin.net", "127.0.0.1:1\n\nsong.mp3\n127.0.0.1:" +
                                      std::to_string(server.port()) + ":0:" + kServentId + "\n");
    ServentProcess servent(box.root());
    ASSERT_TRUE(servent.start({"--headless"}));
    ASSERT_TRUE(pumpUntil(server, [&] { return server.requestComplete(); }));
    EXPECT_EQ(server.received().find("Range:"), std::string::npos) << server.received();
    server.send("HTTP 200 OK\r\nContent-length:3000\r\n\r\n" + song);
    server.closeWhenSent();
    ASSERT_TRUE(
        pumpUntil(server, [&] { return box.readFile("downloads/song.mp3").size() == 3000; }));
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0) << servent.errorLog();
    EXPECT_TRUE(box.readFile("downloads/song.mp3") == song);
    EXPECT_FALSE(box.exists("downloads/song (1).mp3"));
}

}  // namespace
}  // namespace tessorin
