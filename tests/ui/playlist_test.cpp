// The playlist lines and the file they go into.
#include "ui/Playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

#include "peer/Location.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"

namespace tessorin {
namespace {

TEST(Playlist, OneLinkPerResultThatNamesAFileIndex) {
    struct Case {
        const char* name;
        const char* location;
        const char* line;  // nullptr: no line
    };
    const Case cases[] = {
        {"song.mp3", "10.1.2.3:6346:17:00112233445566778899AABBCCDDEEFF",
         "http://10.1.2.3:6346/get/17/song.mp3\n"},
        {"a b%.mp3",
         "10.1.2.3:80:0:", "http://10.1.2.3:80/get/0/a b%.mp3\n"},  // the name as it stands
        {"x.mp3",
         "10.1.2.3:70000:1:", "http://10.1.2.3:4464/get/1/x.mp3\n"},  // port taken as 16 bits
        {"x.mp3", "10.1.2.3::5:", "http://10.1.2.3:0/get/5/x.mp3\n"},
        {"x.mp3", "10.1.2.3:6346:abc", "http://10.1.2.3:6346/get/0/x.mp3\n"},  // no digits: index 0
        {"x.mp3", "10.1.2.3:6346", nullptr},                                   // no file index
        {"x.mp3", "10.1.2.3", nullptr},
        {"x.mp3", "", nullptr},
        {"x.mp3", "10.1.2.3:6346:-1:", nullptr},                    // negative index
        {"x.mp3", "10.1.2.3:6346:99999999999:", nullptr},           // beyond 31 bits: no file
        {"evil\nhttp://elsewhere/x", "10.1.2.3:6346:1:", nullptr},  // would smuggle a second link
        {"evil\r.mp3", "10.1.2.3:6346:1:", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        std::optional<std::string> line = playlistLine(PlaylistEntry{c.name, c.location});
        if (c.line) {
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(*line, c.line);
        } else {
            EXPECT_FALSE(line.has_value()) << *line;
        }
    }
    Location noColon = Location::parse("somehost");
    EXPECT_EQ(noColon.host, "somehost");
    EXPECT_EQ(noColon.port, 6346);
    EXPECT_FALSE(noColon.hasFileIndex);
}

TEST(Playlist, TheFileIsReplacedWholeOrNotAtAll) {
    test::Sandbox box;
    platform::SystemFileSystem files;
    const std::string path = box.path("list.m3u");
    box.writeFile("list.m3u", "stale line\n");
    EXPECT_EQ(
        writePlaylist(
            files, path,
            {{"a.mp3", "127.0.0.1:1:1:"}, {"b.mp3", "127.0.0.1:1"}, {"c.mp3", "127.0.0.1:2:3:"}}),
        2);
    EXPECT_EQ(box.readFile("list.m3u"),
              "#EXTM3U\nhttp://127.0.0.1:1/get/1/a.mp3\nhttp://127.0.0.1:2/get/3/c.mp3\n");
    EXPECT_EQ(writePlaylist(files, path, {}), 0);
    EXPECT_TRUE(box.exists("list.m3u"));
    EXPECT_EQ(box.readFile("list.m3u"), "#EXTM3U\n");
    // A directory that does not exist: nothing is written and nothing is left behind.
    EXPECT_EQ(writePlaylist(files, box.path("missing/list.m3u"), {{"a.mp3", "127.0.0.1:1:1:"}}),
              -1);
    EXPECT_FALSE(box.exists("missing"));
}

// A write the system fails at any step (a full disk, a failed sync, a close that reports the
// quota, a rename refused) is reported, and the old playlist stays whole with no temporary
// file left beside it; interrupted calls are made again and the list is written.
TEST(Playlist, AFailedWriteIsReportedAndTheOldListStays) {
    using Call = test::FaultyFileSystem::Call;
    struct Case {
        const char* what;
        Call call;
        int error;
        int32_t result;
    };
    const Case cases[] = {
        {"no room for the new file", Call::CreateTemporary, ENOSPC, -1},
        {"the disk is full", Call::Write, ENOSPC, -1},
        {"the sync fails", Call::Sync, EIO, -1},
        {"the close reports the quota", Call::Close, EDQUOT, -1},
        {"the rename is refused", Call::Rename, EACCES, -1},
        {"the write is interrupted", Call::Write, EINTR, 1},
        {"the rename is interrupted", Call::Rename, EINTR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox box;
        box.makeDir("lists");
        box.writeFile("lists/list.m3u", "old line\n");
        test::FaultyFileSystem files;
        files.fail(c.call, c.error, "list.m3u");
        EXPECT_EQ(writePlaylist(files, box.path("lists/list.m3u"), {{"a.mp3", "127.0.0.1:1:1:"}}),
                  c.result);
        EXPECT_EQ(files.failures(c.call), 1);
        EXPECT_EQ(box.readFile("lists/list.m3u"),
                  c.result < 0 ? "old line\n" : "#EXTM3U\nhttp://127.0.0.1:1/get/1/a.mp3\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path("lists")),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
}  // namespace tessorin
