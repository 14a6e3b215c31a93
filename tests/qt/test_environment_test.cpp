// The toolkit keeps its own settings (the file dialog's history and last directory among
// them) where the test environment says, inside the build tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

TEST(TestEnvironment, ToolkitSettingsStayInsideTheBuildTree) {
    const QString home = QDir(QString::fromUtf8(TESSORIN_TEST_HOME)).canonicalPath();
    ASSERT_FALSE(home.isEmpty());
    struct Case {
        const char* what;
        QStandardPaths::StandardLocation location;
    };
    const Case cases[] = {
        {"config", QStandardPaths::GenericConfigLocation},
        {"data", QStandardPaths::GenericDataLocation},
        {"cache", QStandardPaths::GenericCacheLocation},
        {"runtime", QStandardPaths::RuntimeLocation},
        {"home", QStandardPaths::HomeLocation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QDir(QStandardPaths::writableLocation(c.location)).canonicalPath();
        EXPECT_TRUE(path == home || path.startsWith(home + QLatin1Char('/')))
            << path.toStdString() << " is outside " << home.toStdString();
    }
    // The file the non-native file dialog keeps its state in.
    QSettings dialogState(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_TRUE(QDir(home).relativeFilePath(dialogState.fileName()).startsWith(".config/"))
        << dialogState.fileName().toStdString();
}

}  // namespace
