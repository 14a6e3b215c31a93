// scripts/demo.sh as a newcomer runs it without a display: five servents with their tones and
// the newcomer's own servent joined to them, so that a search for "tone" from there finds
// every tone and a tone downloads whole; Ctrl+C stops them all and removes their files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRun.h"
#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/e2e_wire.h"

namespace tessorin {
namespace {

using test::ProgramRun;
using test::Sandbox;
using test::servent::Frame;
namespace wire = test::wire;

constexpr int kWaitMs = 20000;

bool waitForOutput(const ProgramRun& run, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (run.standardOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The text between `before` and the next `after` in `text`.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
    size_t from = text.find(before);
    if (from == std::string::npos) return {};
    from += before.size();
    return text.substr(from, text.find(after, from) - from);
}

TEST(Demo, NewcomerFindsEveryToneDownloadsOneAndCtrlCRemovesEverything) {
    Sandbox box;
    std::vector<int> ports;
    std::string portList;
    for (int i = 0; i < 7; ++i) {
        ports.push_back(test::freeLoopbackPort());
        portList += (i ? " " : "") + std::to_string(ports.back());
    }
    ProgramRun run("/bin/bash", {std::string(TESSORIN_SOURCE_DIR) + "/scripts/demo.sh"},
                   {{"TESSORIN_DEMO_PROGRAM", TESSORIN_EXECUTABLE},
                    {"TESSORIN_DEMO_PORTS", portList},
                    {"TMPDIR", box.root()},
                    {"HOME", box.path("home")},
                    {"XDG_CONFIG_HOME", std::nullopt},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}},
                   box.root());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(waitForOutput(run, "Press Ctrl+C", kWaitMs))
        << run.standardOutput() << run.standardError();
    const std::string out = run.standardOutput();
    const std::string demoDir = between(out, "(files in ", ")");
    ASSERT_FALSE(demoDir.empty()) << out;
    ASSERT_EQ(demoDir.rfind(box.root(), 0), 0u) << demoDir;
    EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(ports[6]) + "/"), std::string::npos)
        << out;
    EXPECT_NE(between(out, "password: ", "\n"), "");
    EXPECT_TRUE(test::waitForListening(ports[6], kWaitMs)) << "the web interface";

    // The newcomer's servent passes a search on to the five and their hits back.
    auto peer = wire::OutsidePeer::join(ports[5], kWaitMs);
    ASSERT_NE(peer, nullptr);
    const Frame query{wire::randomGuid(), 0x80, 7, 0, wire::queryPayload(0, "tone")};
    std::set<std::string> names;
    wire::QueryHit sample;
    // The newcomer may still be linking to the last of the five: ask again until all answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (names.size() < 15 && std::chrono::steady_clock::now() < deadline) {
        const Frame again{wire::randomGuid(), 0x80, 7, 0, query.payload};
        peer->send(again);
        peer->gather(
            [&](const std::vector<Frame>& all) {
                for (const Frame& f : all) {
                    wire::QueryHit hit;
                    if (f.function != 0x81 || !wire::parseQueryHit(f.payload, hit)) continue;
                    for (const wire::Hit& h : hit.hits) {
                        names.insert(h.name);
                        EXPECT_EQ(h.fileSize, 66194u) << h.name;
                    }
                    if (!hit.hits.empty()) sample = hit;
                }
                return names.size() >= 15;
            },
            2000);
    }
    ASSERT_EQ(names.size(), 15u);
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("tone ", 0), 0u) << name;
        EXPECT_NE(name.find(" Hz.wav"), std::string::npos) << name;
    }

    // One tone, fetched as the newcomer's downloads fetch it: a whole, playable WAV file.
    ASSERT_FALSE(sample.hits.empty());
    const wire::Hit& tone = sample.hits[0];
    bool closed = false;
    const std::string reply =
        wire::exchange(sample.port,
                       "GET /get/" + std::to_string(tone.fileIndex) + "/" + tone.name +
                           " HTTP/1.0\r\nUser-Agent: test\r\n\r\n",
                       closed, kWaitMs);
    EXPECT_TRUE(closed);
    const size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << reply.substr(0, 200);
    const std::string wav = reply.substr(body + 4);
    ASSERT_EQ(wav.size(), 66194u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");

    // Ctrl+C: every servent ends and the demo's files are gone.
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(kWaitMs), 130) << run.standardError();
    EXPECT_FALSE(std::filesystem::exists(demoDir));
    for (int port : ports) EXPECT_FALSE(test::waitForListening(port, 50)) << port;
}

}  // namespace
}  // namespace tessorin
