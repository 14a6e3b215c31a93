#include "qt_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

namespace tessorin::test::desktop {

namespace {

// One QApplication for the whole test program, drawing offscreen unless told otherwise.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[9] = "tests_qt";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

uint32_t loopbackOnlyLookup(const std::string& name) {
    if (name == "localhost") return htonl(INADDR_LOOPBACK);
    return 0xFFFFFFFFu;
}

}  // namespace

QString fromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

DesktopServent::DesktopServent() : DesktopServent(Options{}) {}

DesktopServent::DesktopServent(Options options) {
    port_ = options.listen ? freeLoopbackPort() : 0;
    box.writeFile("tessorin.ini", quietIni(port_, "databasepath=" + box.sharedDir() +
                                                      "\ndownloadpath=" + box.downloadDir() + "\n" +
                                                      options.extraIni));
    AppOptions appOptions;
    appOptions.programPath = box.programPath();
    appOptions.clock = &clock;
    appOptions.random = &random;
    appOptions.hostLookup = loopbackOnlyLookup;
    appOptions.frontEnd = &frontEnd;
    app_ = std::make_unique<Application>(appOptions);
    EXPECT_EQ(app_->startUp(), 0);
    window_ = std::make_unique<MainWindowWidget>(*app_, frontEnd);
    window_->timer().stop();
    window_->onQuit = [this] { ++quitCalls_; };
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kWaitMs));
}

DesktopServent::~DesktopServent() {
    // The window first: it lets go of everything of the core it still shows.
    window_.reset();
    app_.reset();
}

}  // namespace tessorin::test::desktop
