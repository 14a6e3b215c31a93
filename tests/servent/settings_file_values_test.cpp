/*
 * Checks how a SettingsFile finds its path, reads values, keeps them in memory and writes them
 * back. The tests put a file into a sandbox, open it through the fixture, get or set values, and
 * then compare the file's text. Changes reach the disk when the object is destroyed or flush() is
 * called, so a test must do one of these before it looks at the file. Values stay as first read
 * for the life of one object; a fresh look at the file takes a new one.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "servent/SettingsFile.h"
#include "support/Sandbox.h"
#include "support/ShareTree.h"

namespace tessorin {
namespace {

using test::Sandbox;

// Each test gets a sandbox of its own, so no settings file is left over from another test.
class SettingsFileTest : public ::testing::Test {
  protected:
    // No path is passed, so the file is found from the program path and section; the tests expect
    // it as tessorin.ini in the sandbox. The caller owns the object, and reset() on it runs the
    // destructor that writes the file.
    std::unique_ptr<SettingsFile> open() {
        return std::make_unique<SettingsFile>(std::nullopt, "tessorin", box.programPath());
    }
    Sandbox box;
};

// A program name with an extension has it replaced by .ini, whatever the section. A name without
// one gives way to the section name in the same directory, so /apps.d/prog with section tessorin
// becomes /apps.d/tessorin.ini.
TEST(SettingsFilePath, DerivedFromTheProgramPath) {
    struct Case {
        const char* program;
        const char* section;
        const char* expected;
    };
    const Case cases[] = {
        {"/apps/servent.exe", "tessorin", "/apps/servent.ini"},
        {"/apps/tessorin", "tessorin", "/apps/tessorin.ini"},
        {"/apps.d/prog", "tessorin", "/apps.d/tessorin.ini"},  // a dot in a directory never counts
        {"prog", "tessorin", "tessorin.ini"},
        {"/apps/servent.exe", "", "/apps/servent.ini"},
    };
    for (const Case& c : cases) {
        SettingsFile config(std::nullopt, std::string(c.section), c.program);
        EXPECT_EQ(config.filePath(), c.expected) << c.program;
    }
}

// An omitted section becomes "config", and a name of 40 characters keeps its first 31.
TEST(SettingsFilePath, SectionDefaultsAndIsCut) {
    EXPECT_EQ(SettingsFile(std::string("/x/a.ini"), std::nullopt).section(), "config");
    EXPECT_EQ(SettingsFile(std::string("/x/a.ini"), std::string(40, 's')).section(),
              std::string(31, 's'));
}

TEST_F(SettingsFileTest, FirstReadFixesTheValueForTheRun) {
    box.writeFile("tessorin.ini", "[tessorin]\nport=7000\n");
    auto config = open();
    EXPECT_EQ(config->getInt("port", 6346), 7000);
    box.writeFile("tessorin.ini", "[tessorin]\nport=8000\n");  // edits during the run are not seen
    EXPECT_EQ(config->getInt("port", 1), 7000);
    // A default is fixed by the first read just as a value from the file is: the later default of
    // 9 still yields 5.
    EXPECT_EQ(config->getInt("absent", 5), 5);
    EXPECT_EQ(config->getInt("absent", 9), 5);
    EXPECT_EQ(config->getString("downloadpath", "/desktop"), "/desktop");
    EXPECT_EQ(config->getString("downloadpath", "C:\\"), "/desktop");
}

// Reading a key remembers it with its default but does not mark it for writing, so only port
// reaches the file.
TEST_F(SettingsFileTest, NothingIsWrittenBeforeTheDestructorAndReadKeysNever) {
    auto config = open();
    config->getInt("maxttl2", 7);
    config->getString("extlist", "mp3");
    config->setInt("port", 1234);
    EXPECT_FALSE(box.exists("tessorin.ini"));
    config.reset();
    EXPECT_EQ(box.readFile("tessorin.ini"), "[tessorin]\nport=1234\n");
}

TEST_F(SettingsFileTest, SetToTheSameValueIsStillWritten) {
    // The key stands in another case and with blanks; writing it rewrites the line.
    box.writeFile("tessorin.ini", "[tessorin]\nPORT = 6346\n");
    auto config = open();
    config->setInt("port", config->getInt("port", 6346));
    config.reset();
    EXPECT_EQ(box.readFile("tessorin.ini"), "[tessorin]\nport=6346\n");
}

TEST_F(SettingsFileTest, IntegersRoundTripIncludingNegativeValues) {
    struct Case {
        const char* key;
        int32_t value;
        const char* written;
    };
    const Case cases[] = {
        {"forceip_addr", -1, "-1"},
        {"addr", static_cast<int32_t>(0xC800000Au), "-939524086"},  // 10.0.0.200: last octet >= 128
        {"big", 2147483647, "2147483647"},
        {"small", -2147483647 - 1, "-2147483648"},
        {"zero", 0, "0"},
    };
    {
        // The inner scope ends this object, and so writes the file, before the text is read and a
        // second object opens it.
        auto config = open();
        for (const Case& c : cases) config->setInt(c.key, c.value);
    }
    std::string file = box.readFile("tessorin.ini");
    auto config = open();
    for (const Case& c : cases) {
        EXPECT_NE(file.find(std::string(c.key) + "=" + c.written + "\n"), std::string::npos)
            << c.key;
        // The default 77 is none of the expected values, so a key that was not found would show.
        EXPECT_EQ(config->getInt(c.key, 77), c.value) << c.key;
    }
}

TEST_F(SettingsFileTest, KeysCompareOnTheirFirstSixteenCharactersExactly) {
    {
        auto config = open();
        // Only abcdefghijklmnop counts as the key, so the second set overwrites the first, and the
        // cut name is also what is written.
        config->setInt("abcdefghijklmnopXYZ", 1);
        config->setInt("abcdefghijklmnopQRS", 2);  // the same entry
        EXPECT_EQ(config->getInt("abcdefghijklmnop", 0), 2);
        EXPECT_EQ(config->getInt("Abcdefghijklmnop", 7), 7);  // in memory, case counts
    }
    EXPECT_EQ(box.readFile("tessorin.ini"), "[tessorin]\nabcdefghijklmnop=2\n");
}

// A longer text is shortened without an error: of 3000 characters the first 2047 come back.
TEST_F(SettingsFileTest, TextsAreCutTo2047CharactersWhenRead) {
    box.writeFile("tessorin.ini", "[tessorin]\ndatabasepath=" + std::string(3000, 'd') + "\n");
    auto config = open();
    EXPECT_EQ(config->getString("databasepath", ""), std::string(2047, 'd'));
}

TEST_F(SettingsFileTest, UnknownLinesAndSectionsSurviveByteForByte) {
    const std::string before =
        "; kept comment\r\n"
        "[other]\r\n"
        "port=1\r\n"
        "\r\n"
        "[Tessorin]\r\n"
        "unknown = keep me  \r\n"
        "port=5000\r\n"
        "[third]\r\n"
        "x=y";  // last line without a line end
    box.writeFile("tessorin.ini", before);
    {
        auto config = open();
        EXPECT_EQ(config->getInt("port", 0), 5000);  // section names ignore case
        config->setInt("port", 6000);
        // The new key lands at the end of its own section, not of the file, and takes the CRLF
        // line end used around it.
        config->setString("newkey", "v");
    }
    const std::string after =
        "; kept comment\r\n"
        "[other]\r\n"
        "port=1\r\n"
        "\r\n"
        "[Tessorin]\r\n"
        "unknown = keep me  \r\n"
        "port=6000\r\n"
        "newkey=v\r\n"
        "[third]\r\n"
        "x=y";
    EXPECT_EQ(box.readFile("tessorin.ini"), after);
}

// Text without leading digits, as in d, reads as 0 and not as the default; only an empty or absent
// value gives the default.
TEST_F(SettingsFileTest, IntegersReadAsSignAndLeadingDigits) {
    box.writeFile("tessorin.ini", "[tessorin]\na=12abc\nb=-5\nc=+7\nd=abc\ne=\nf=  42  \n");
    auto config = open();
    EXPECT_EQ(config->getInt("a", 99), 12);
    EXPECT_EQ(config->getInt("b", 99), -5);
    EXPECT_EQ(config->getInt("c", 99), 7);
    EXPECT_EQ(config->getInt("d", 99), 0);
    EXPECT_EQ(config->getInt("e", 99), 99);  // empty value: the default
    EXPECT_EQ(config->getInt("f", 99), 42);
}

TEST_F(SettingsFileTest, ACrashWritesNothing) {
    box.writeFile("tessorin.ini", "[tessorin]\nport=1\n");
    // The child process has its own copy of the memory but shares the disk, so it can end abruptly
    // without taking the test run with it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* config = new SettingsFile(std::nullopt, std::string("tessorin"), box.programPath());
        config->setInt("port", 2);
        _exit(0);  // ends without the destructor, as a crash would
    }
    int status = 0;
    // Waiting for the child first makes sure that anything it might have written would be there to
    // see.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(box.readFile("tessorin.ini"), "[tessorin]\nport=1\n");
}

TEST_F(SettingsFileTest, AFailedWriteIsIgnored) {
    box.makeDir("tessorin.ini");  // a directory where the file should be: the rename fails
    auto config = open();
    config->setInt("port", 2);
    config.reset();  // no crash, no file
    EXPECT_EQ(config, nullptr);
}

// A disk that fills up while the settings are written (here the file size limit): the write
// reports its cause, the old file stays whole, no temporary file is left, and the values stay
// set for another try.
TEST_F(SettingsFileTest, AFullDiskIsReportedAndLeavesTheOldFile) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < 4096) GTEST_SKIP() << "limit already low";
    box.writeFile("tessorin.ini", "[tessorin]\nport=1\n");
    auto config = open();
    // The cut to 2047 characters concerns texts read from the file; this one is set, so its 8000
    // characters must go out whole and cannot fit under the limit of 4096 bytes.
    config->setString("databasepath", std::string(8000, 'd'));
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with EFBIG instead.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // flush() is called directly because it returns the error, which a destructor cannot.
    int error = config->flush();
    // The limit and the signal handling belong to the whole process, so both are put back before
    // the checks and the second flush.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(box.readFile("tessorin.ini"), "[tessorin]\nport=1\n");
    // The dot at the end of the prefix keeps the settings file itself from matching; only names
    // that extend it count as leftovers.
    for (const std::string& name : test::listingOrder(box.root()))
        EXPECT_FALSE(name.starts_with("tessorin.ini.")) << name;
    // Room again: the same values are written.
    EXPECT_EQ(config->flush(), 0);
    EXPECT_NE(box.readFile("tessorin.ini").find(std::string(8000, 'd')), std::string::npos);
}

}  // namespace
}  // namespace tessorin
