/*
 * Runs a real servent and its window inside a test process and reports faults in how its dialogs
 * are drawn. A global test environment creates the one QApplication before the first test and
 * drops it after the last, so widgets may live only within tests. DesktopServent starts the core,
 * builds the window over it and stops the window's timer; from then on the test ticks by hand,
 * while waitFor runs Qt events between checks. The layout checks compare each template control
 * with its live widget and return text, so an empty list means a pass.
 */
#include "qt_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "support/ServentBuilder.h"
#include "ui/MainWindow.h"

namespace tessorin::test::desktop {

namespace {

// One QApplication for the whole test program, drawing offscreen unless told otherwise.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The platform plugin is chosen while QApplication is constructed, so the variable must be
        // set before that; a value from outside wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Tests close windows and carry on, so closing the last one must not ask the application
        // to quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

  private:
    // QApplication keeps references to argc and argv, so they are members declared before app_ and
    // outlive it. The name takes nine chars: eight letters and the ending null.
    int argc_ = 1;
    char name_[9] = "tests_qt";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QString fromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A condition that already holds returns true without running any events. The limit is checked
// only between calls, so a slow condition can overrun it.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

namespace {

// Compares template units, edges included: an outer box at x 10, 100 wide, holds an inner one at x
// 60 that is 50 wide (110 <= 110), but not one 51 wide.
bool insideTemplate(const ControlTemplate& outer, const ControlTemplate& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string describe(const DialogTemplate& layout, const ControlTemplate& control) {
    std::string name = control.caption[0]                    ? control.caption
                       : control.kind == ControlKind::Static ? "(label)"
                                                             : "(control)";
    return "dialog " + std::to_string(layout.resource) + " control " + std::to_string(control.id) +
           " \"" + name + "\"";
}

std::string rectText(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
           std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

}  // namespace

std::vector<std::string> layoutFaults(DialogWidget& dialog) {
    std::vector<std::string> faults;
    // Reported as a fault, because an empty list would pass for a well drawn dialog.
    if (!dialog.dialog()) return {"dialog already destroyed"};
    const DialogTemplate& layout = dialog.dialog()->layout();
    QWidget* window = dialog.window();
    const QRect inWindow(QPoint(0, 0), window->size());
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const ControlTemplate& control = layout.controls[i];
        QWidget* shown = dialog.controlWidget(i);
        // isHidden() tells only of the control itself, so controls of a view that is not on screen
        // are still measured.
        if (!shown || shown->isHidden()) continue;
        const std::string what = describe(layout, control);
        const QRect place = shown->geometry();
        if (!QRect(QPoint(0, 0), dialog.size()).contains(place))
            faults.push_back(what + " leaves its dialog: " + rectText(place));
        // A control can fit its dialog and still leave the window when the dialog itself reaches
        // past the edge, hence the second check in window coordinates.
        QRect global(shown->mapTo(window, QPoint(0, 0)), shown->size());
        if (!inWindow.contains(global))
            faults.push_back(what + " leaves the window: " + rectText(global));
        if (dialog.textCut(i)) faults.push_back(what + " has its text cut");
        if (auto* label = qobject_cast<QLabel*>(shown)) {
            // Every line of the label must fit in it as drawn.
            QFontMetrics metrics(label->font());
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            // The height has one pixel of slack: two lines of 15 pixels need 30, so 29 pixels of
            // room pass and 28 are a fault.
            if (widest > label->contentsRect().width() ||
                metrics.height() * lines.size() > label->contentsRect().height() + 1)
                faults.push_back(what + " is too small for \"" + label->text().toStdString() +
                                 "\": " + rectText(place));
        }
        if (auto* box = qobject_cast<QCheckBox*>(shown)) {
            if (box->sizeHint().width() > place.width())
                faults.push_back(what + " is too narrow for its text: " + rectText(place));
        }
        // No two controls cover each other (frames hold controls, so they are left out).
        if (control.kind != ControlKind::GroupBox) {
            // Starting after i reports each overlapping pair once. Controls that merely touch
            // share no pixel and do not intersect.
            for (size_t j = i + 1; j < layout.controls.size(); ++j) {
                QWidget* other = dialog.controlWidget(j);
                if (!other || other->isHidden() || layout.controls[j].kind == ControlKind::GroupBox)
                    continue;
                if (place.intersects(other->geometry()))
                    faults.push_back(what + " covers " + describe(layout, layout.controls[j]));
            }
        }
        auto* frame = dynamic_cast<FrameBox*>(shown);
        if (!frame) continue;
        // Nothing inside a frame covers its lines or its caption.
        std::vector<QRect> keepClear = frame->frameLines();
        if (!frame->captionRect().isEmpty()) keepClear.push_back(frame->captionRect());
        // Starts from 0 again, since a control inside the frame may come before it in the
        // template. The template decides what belongs inside, so a widget laid out in the wrong
        // place is still checked.
        for (size_t j = 0; j < layout.controls.size(); ++j) {
            const ControlTemplate& inner = layout.controls[j];
            QWidget* innerShown = dialog.controlWidget(j);
            if (j == i || inner.kind == ControlKind::GroupBox || !innerShown ||
                innerShown->isHidden() || !insideTemplate(control, inner))
                continue;
            // The kept-clear rectangles are in the frame's own coordinates: with the frame at
            // (10,20), a control at (15,32) becomes (5,12).
            QRect local = innerShown->geometry().translated(-frame->pos());
            for (const QRect& line : keepClear) {
                if (local.intersects(line))
                    faults.push_back(describe(layout, inner) + " covers the frame of " + what);
            }
        }
    }
    return faults;
}

std::vector<std::string> windowLayoutFaults(MainWindowWidget& window) {
    std::vector<std::string> faults;
    if (DialogWidget* main = window.mainDialog()) faults = layoutFaults(*main);
    for (int i = 0; i < MainWindow::kViewCount; ++i) {
        DialogWidget* view = window.viewWidget(i);
        if (!view) continue;
        for (std::string& fault : layoutFaults(*view)) faults.push_back(std::move(fault));
    }
    return faults;
}

DesktopServent::DesktopServent() : DesktopServent(Options{}) {}

DesktopServent::DesktopServent(Options options) {
    // Port 0 stands for not listening, and port() then returns 0 too.
    port_ = options.listen ? freeLoopbackPort() : 0;
    frontEnd.notificationArea = options.notificationArea;
    ServentBuilder builder(box);
    // The builder is handed the sandbox, clock, random source and front end, members declared
    // before app_ and so still alive when the core is destroyed.
    app_ = builder.settings(options.extraIni, port_)
               .clock(clock)
               .random(random)
               .frontEnd(&frontEnd)
               .events(&frontEnd.events)
               .profileWarning(options.profileWarning)
               .start();
    // An ASSERT cannot be used in a constructor, as it returns from the function; a failed start
    // is recorded and construction goes on.
    EXPECT_EQ(builder.startResult(), 0);
    window_ = std::make_unique<MainWindowWidget>(*app_, frontEnd);
    window_->timer().stop();
    // The callback holds this object's address, which stays valid because the class cannot be
    // copied or moved.
    window_->onQuit = [this] { ++quitCalls_; };
    // A window started in the notification area or minimised is not drawn yet.
    if (window_->isVisible() && !window_->isMinimized()) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kWaitMs));
    }
}

DesktopServent::~DesktopServent() {
    // The window first: it lets go of everything of the core it still shows.
    window_.reset();
    app_.reset();
}

}  // namespace tessorin::test::desktop
