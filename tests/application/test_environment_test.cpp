// Every test process runs with its home inside the build tree, never the real one of whoever
// runs the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TestEnvironment, HomeAndXdgDirectoriesAreInsideTheBuildTree) {
    const std::string home = TESSORIN_TEST_HOME;
    struct Case {
        const char* variable;
        std::string expected;
    };
    const Case cases[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", home + "/.runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const char* value = std::getenv(c.variable);
        ASSERT_NE(value, nullptr) << "tests run through ctest, which sets it";
        EXPECT_EQ(std::string(value), c.expected);
        struct stat info {};
        ASSERT_EQ(::stat(c.expected.c_str(), &info), 0) << "the directory exists";
        EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
    // The runtime directory is private to its owner, as the toolkit requires.
    struct stat runtime {};
    ASSERT_EQ(::stat((home + "/.runtime").c_str(), &runtime), 0);
    EXPECT_EQ(runtime.st_mode & 0777, 0700u);
    EXPECT_EQ(runtime.st_uid, ::getuid());
}

}  // namespace
