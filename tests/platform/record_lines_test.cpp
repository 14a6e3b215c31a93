// The one reader of the servent's record files (the part map, the record of created files),
// over real files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "support/Sandbox.h"

namespace tessorin::platform {
namespace {

using Lines = std::vector<std::string>;

TEST(RecordLines, WholeLinesOnly) {
    // Longer than one read of the file, so that a line is joined across reads.
    const std::string longLine(200000, 'p');
    const struct {
        const char* name;
        std::string contents;
        Lines lines;
    } cases[] = {
        {"an empty file", "", {}},
        {"lines ended by LF", "1 2 3 /a\n4 5 6 /b\n", {"1 2 3 /a", "4 5 6 /b"}},
        {"a last line cut short is left out", "1 2 3 /a\n4 5 6 /b", {"1 2 3 /a"}},
        {"a lone line without its end", "1 2 3 /a", {}},
        {"a CR stays part of its line", "1 2 3 /a\r\n4 5 6 /b\r\n", {"1 2 3 /a\r", "4 5 6 /b\r"}},
        {"empty lines are lines", "\n\n1 2 3 /a\n", {"", "", "1 2 3 /a"}},
        {"a line of any length", "1 2 3 /" + longLine + "\n/z\n", {"1 2 3 /" + longLine, "/z"}},
        {"a line with a zero byte is left out", std::string("1 2 3 /a\0/b\n/c\n", 15), {"/c"}},
    };
    test::Sandbox box;
    SystemFileSystem files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.writeFile("record", c.contents);
        EXPECT_EQ(readRecordLines(files, box.path("record")), std::optional<Lines>(c.lines));
    }
    // No file, or a directory where it should be: nothing, which is not an empty record.
    EXPECT_EQ(readRecordLines(files, box.path("missing")), std::nullopt);
    box.makeDir("folder");
    EXPECT_EQ(readRecordLines(files, box.path("folder")), std::nullopt);
}

}  // namespace
}  // namespace tessorin::platform
