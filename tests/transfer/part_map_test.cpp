// The part map: read back as recorded for the same file only, never claiming more than the
// file holds, and never written before the data it describes reached the disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"
#include "transfer/PartMap.h"

namespace tessorin {
namespace {

using Call = test::FaultyFileSystem::Call;
using Ranges = std::vector<ByteRange>;

class PartMapTest : public ::testing::Test {
  protected:
    PartMapTest() { box.makeDir("downloads"); }

    // A download's file of `bytes` bytes, open as a download holds it.
    platform::File openData(const std::string& name, size_t bytes) {
        box.writeFile("downloads/" + name, std::string(bytes, 'x'));
        platform::File file;
        EXPECT_EQ(
            file.open(files, box.path("downloads/" + name), platform::OpenMode::AppendExisting), 0);
        return file;
    }
    platform::FileIdentity identityOf(platform::File& file) {
        platform::FileStatus status;
        EXPECT_TRUE(file.status(status).ok());
        return status.identity;
    }
    std::string mapPath() const { return box.path("tessorin.parts"); }

    test::Sandbox box;
    test::FaultyFileSystem files;
};

TEST_F(PartMapTest, ReadsBackWhatWasRecordedForThatFileOnly) {
    platform::File data = openData("a song.mp3", 300000);
    const std::string path = box.path("downloads/a song.mp3");
    const platform::FileIdentity identity = identityOf(data);
    const Ranges ranges = {{0, 4096}, {100000, 200000}, {250000, 300000}};
    {
        PartMap map(files, mapPath());
        ASSERT_TRUE(map.record(data, path, identity, 400000, ranges));
    }
    PartMap again(files, mapPath());
    EXPECT_EQ(again.held(path, identity, 400000), ranges);
    // Another size is another download; no entry says nothing is known.
    EXPECT_EQ(again.held(path, identity, 400001), std::nullopt);
    EXPECT_EQ(again.held(box.path("downloads/other.mp3"), identity, 400000), std::nullopt);

    // The file cut short: what is past its end is not held, whatever the map says.
    ASSERT_TRUE(data.truncate(220000).ok());
    PartMap cut(files, mapPath());
    EXPECT_EQ(cut.held(path, identity, 400000), (Ranges{{0, 4096}, {100000, 200000}}));

    // Another file under the name holds none of it.
    data.close();
    box.writeFile("downloads/a song.mp3.new", std::string(300000, 'y'));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    PartMap replaced(files, mapPath());
    EXPECT_EQ(replaced.held(path, identity, 400000), std::nullopt);
}

TEST_F(PartMapTest, ForgetsAWholeFileAndKeepsTheOthers) {
    platform::File first = openData("one.bin", 1000);
    platform::File second = openData("two.bin", 1000);
    PartMap map(files, mapPath());
    ASSERT_TRUE(
        map.record(first, box.path("downloads/one.bin"), identityOf(first), 2000, {{0, 1000}}));
    ASSERT_TRUE(
        map.record(second, box.path("downloads/two.bin"), identityOf(second), 2000, {{500, 1000}}));
    ASSERT_TRUE(map.forget(box.path("downloads/one.bin")));
    PartMap again(files, mapPath());
    EXPECT_EQ(again.held(box.path("downloads/one.bin"), identityOf(first), 2000), std::nullopt);
    EXPECT_EQ(again.held(box.path("downloads/two.bin"), identityOf(second), 2000),
              (Ranges{{500, 1000}}));
}

// Lines that cannot be what this servent wrote (cut short, out of order, past the size) are
// skipped; the others still load.
TEST_F(PartMapTest, SkipsLinesItCouldNotHaveWritten) {
    platform::File data = openData("f.bin", 5000);
    const platform::FileIdentity id = identityOf(data);
    const std::string path = box.path("downloads/f.bin");
    const std::string prefix = std::to_string(id.inode) + " " + std::to_string(id.bornSeconds) +
                               " " + std::to_string(id.bornNanoseconds) + " ";
    const std::vector<std::string> bad = {
        "10000 0-100,50-60 ",  // overlapping
        "10000 0-20000 ",      // past the size
        "10000 300-200 ",      // backwards
        "10000 0-100x ",       // not a range
        "10000 ",              // no ranges, no path
        "-5 - ",               // negative size
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        box.writeFile("tessorin.parts", prefix + line + path + "\n");
        PartMap map(files, mapPath());
        EXPECT_EQ(map.held(path, id, 10000), std::nullopt);
    }
    box.writeFile("tessorin.parts", prefix + "10000 - " + path + "\n" + prefix +
                                        "10000 0-100,200-300 " + path + "\n" + prefix +
                                        "10000 0-9");  // the last line never ended
    PartMap map(files, mapPath());
    EXPECT_EQ(map.held(path, id, 10000), (Ranges{{0, 100}, {200, 300}}));
}

// The data must reach the disk before the map says it is there: when it cannot, or when the
// map cannot be replaced, the map on disk stays as it was.
TEST_F(PartMapTest, NeverRecordsWhatIsNotOnTheDisk) {
    platform::File data = openData("g.bin", 8000);
    const platform::FileIdentity id = identityOf(data);
    const std::string path = box.path("downloads/g.bin");
    PartMap map(files, mapPath());
    ASSERT_TRUE(map.record(data, path, id, 16000, {{0, 4000}}));
    const std::string before = box.readFile("tessorin.parts");

    files.fail(Call::Sync, EIO, "g.bin");
    EXPECT_FALSE(map.record(data, path, id, 16000, {{0, 8000}}));
    EXPECT_EQ(box.readFile("tessorin.parts"), before);

    files.clear();
    files.fail(Call::Rename, ENOSPC, "tessorin.parts");
    EXPECT_FALSE(map.record(data, path, id, 16000, {{0, 8000}}));
    EXPECT_EQ(box.readFile("tessorin.parts"), before);
    EXPECT_EQ(map.held(path, id, 16000), (Ranges{{0, 4000}}));

    files.clear();
    const int syncs = files.calls(Call::Sync);
    EXPECT_TRUE(map.record(data, path, id, 16000, {{0, 8000}}));
    EXPECT_GT(files.calls(Call::Sync), syncs);
    EXPECT_EQ(PartMap(files, mapPath()).held(path, id, 16000), (Ranges{{0, 8000}}));
}

}  // namespace
}  // namespace tessorin
