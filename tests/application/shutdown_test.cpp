// Shutting down while every descriptor is taken (a flood of connections held open): the
// descriptors the servent kept back for its end let it write the net file and the settings,
// and the shut-down runs as usual (under the sanitizers too, whose own checks need a free
// descriptor or two).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "application/Application.h"
#include "support/ui_fixture.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

using test::ui::UiServent;

// Takes every free descriptor below a lowered limit for as long as it lives.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &old_);
        // A low limit keeps the number of descriptors taken small.
        int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(highest);
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(highest + 16);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
    }
    ~DescriptorsExhausted() {
        for (int fd : taken_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &old_);
    }
    bool exhausted() const { return !taken_.empty() && ::open("/dev/null", O_RDONLY) < 0; }

  private:
    rlimit old_{};
    std::vector<int> taken_;
};

TEST(Shutdown, WithEveryDescriptorTakenTheFilesAreStillWritten) {
    for (bool listen : {false, true}) {
        SCOPED_TRACE(listen ? "listening" : "not listening");
        UiServent s(UiServent::Options{.listen = listen});
        for (int i = 0; i < 5; ++i) s.tick();
        ::unlink(s.box.path("tessorin.net").c_str());
        {
            DescriptorsExhausted none;
            ASSERT_TRUE(none.exhausted());
            s.app().closeMainWindow();
            s.app().tearDown();
        }
        EXPECT_EQ(s.app().mainWindow(), nullptr);
        EXPECT_EQ(s.app().settingsWriteError(), 0);
        EXPECT_NE(s.box.readFile("tessorin.ini").find("SelectedWnd="), std::string::npos);
        EXPECT_TRUE(s.box.exists("tessorin.net"));
    }
}

}  // namespace
}  // namespace tessorin
