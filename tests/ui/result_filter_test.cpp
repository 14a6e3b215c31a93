// The rules of the search view's filters: the kind a file name tells, the size range with its
// units, and the two together.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/ResultFilter.h"

namespace tessorin {
namespace {

TEST(ResultFilter, TheKindComesFromTheLastExtensionWhateverItsCase) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    const Case cases[] = {
        {"song.mp3", FileKind::Audio},
        {"SONG.MP3", FileKind::Audio},
        {"Live.Set.Flac", FileKind::Audio},
        {"clip.mkv", FileKind::Video},
        {"clip.AVI", FileKind::Video},
        {"backup.tar.gz", FileKind::Archive},  // the last extension counts
        {"tarball.gz.txt", FileKind::Other},
        {"pack.7Z", FileKind::Archive},
        {"notes.txt", FileKind::Other},  // an extension of no kind
        {"song.mp3x", FileKind::Other},  // a longer extension is another one
        {"song.mp", FileKind::Other},    // so is a shorter one
        {"README", FileKind::Other},     // no extension
        {"song.", FileKind::Other},      // a dot at the end leaves none
        {".mp3", FileKind::Other},       // a leading dot begins a hidden name
        {"..mp3", FileKind::Audio},      // after another dot it is an extension again
        {"", FileKind::Other},
        {"a dir.mp3/clip", FileKind::Other},  // what follows the last dot is "mp3/clip"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kindOfName(c.name), c.kind);
    }
}

// Each extension belongs to one kind only, is lower case and has no dot, so that a name is
// never of two kinds and the comparison that ignores case finds every one.
TEST(ResultFilter, TheExtensionListsAreDisjointAndLowerCase) {
    std::set<std::string> seen;
    for (FileKind kind : {FileKind::Audio, FileKind::Video, FileKind::Archive}) {
        EXPECT_FALSE(extensionsOf(kind).empty()) << fileKindName(kind);
        for (std::string_view extension : extensionsOf(kind)) {
            SCOPED_TRACE(std::string(extension));
            EXPECT_TRUE(seen.insert(std::string(extension)).second);
            for (char c : extension) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
            EXPECT_EQ(kindOfName("x." + std::string(extension)), kind);
        }
    }
    EXPECT_TRUE(extensionsOf(FileKind::Any).empty());
    EXPECT_TRUE(extensionsOf(FileKind::Other).empty());
}

TEST(ResultFilter, UnitsAreDecimal) {
    EXPECT_EQ(bytesOf(1, SizeUnit::Kilobytes), 1000);
    EXPECT_EQ(bytesOf(3, SizeUnit::Megabytes), 3'000'000);
    EXPECT_EQ(bytesOf(2, SizeUnit::Gigabytes), 2'000'000'000);
    // The largest amount a field holds does not wrap.
    EXPECT_EQ(bytesOf(4294967295u, SizeUnit::Gigabytes), 4'294'967'295'000'000'000);
    EXPECT_STREQ(sizeUnitName(SizeUnit::Kilobytes), "kB");
    EXPECT_STREQ(sizeUnitName(SizeUnit::Megabytes), "MB");
    EXPECT_STREQ(sizeUnitName(SizeUnit::Gigabytes), "GB");
}

TEST(ResultFilter, BoundsAreInclusiveAndBothRulesMustPass) {
    using Bytes = std::optional<int64_t>;
    const Bytes none;
    const Bytes mb3 = bytesOf(3, SizeUnit::Megabytes);
    const Bytes mb5 = bytesOf(5, SizeUnit::Megabytes);
    struct Case {
        const char* what;
        ResultFilter filter;
        const char* name;
        Bytes bytes;
        bool passes;
    };
    const Case cases[] = {
        {"no filter, any file", {}, "x.bin", 1, true},
        {"no filter, size unknown", {}, "x.bin", none, true},
        {"at the minimum", {FileKind::Any, mb3, none}, "a.mp3", 3'000'000, true},
        {"a byte below the minimum", {FileKind::Any, mb3, none}, "a.mp3", 2'999'999, false},
        // Shown as "3.0 MB", yet below 3 MB: the bound compares bytes, not the shown text.
        {"rounds up to the minimum", {FileKind::Any, mb3, none}, "a.mp3", 2'950'000, false},
        {"at the maximum", {FileKind::Any, none, mb5}, "a.mp3", 5'000'000, true},
        {"a byte above the maximum", {FileKind::Any, none, mb5}, "a.mp3", 5'000'001, false},
        {"inside the range", {FileKind::Any, mb3, mb5}, "a.mp3", 4'000'000, true},
        {"a range of one size", {FileKind::Any, mb3, mb3}, "a.mp3", 3'000'000, true},
        {"maximum below minimum", {FileKind::Any, mb5, mb3}, "a.mp3", 4'000'000, false},
        {"an empty file, maximum 0", {FileKind::Any, none, Bytes{0}}, "a.mp3", 0, true},
        {"size unknown, a bound set", {FileKind::Any, Bytes{0}, none}, "a.mp3", none, false},
        {"kind and size pass", {FileKind::Audio, mb3, none}, "A.MP3", 3'000'000, true},
        {"kind passes, size fails", {FileKind::Audio, mb3, none}, "a.mp3", 10, false},
        {"size passes, kind fails", {FileKind::Video, mb3, none}, "a.mp3", 3'000'000, false},
        {"other: unknown extension", {FileKind::Other, none, none}, "a.nfo", 1, true},
        {"other: no extension", {FileKind::Other, none, none}, "README", 1, true},
        {"other: not audio", {FileKind::Other, none, none}, "a.ogg", 1, false},
        {"archive, upper case", {FileKind::Archive, none, none}, "ALL.ZIP", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.filter.passes(c.name, c.bytes), c.passes);
    }
    EXPECT_FALSE(ResultFilter{}.active());
    EXPECT_TRUE((ResultFilter{FileKind::Any, Bytes{0}, none}.active()));  // a bound of 0 is set
}

}  // namespace
}  // namespace tessorin
