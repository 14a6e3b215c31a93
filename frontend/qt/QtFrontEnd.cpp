/*
 * Gives the views what only the desktop can tell or do: a directory picked by the user, a file
 * handed to an opener program, a list's real width, the window's font. An opener runs as a child
 * process whose pid is kept in a list; a timer polls that list until it is empty, so a failure
 * reaches onError either at the start or from a later poll. List widths are measured at the font
 * windowFont() computes, so both change together. Dialogs are looked up by address to find the
 * chooser's parent.
 */
#include "qt/QtFrontEnd.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <cstring>

#include "qt/DialogUnits.h"
#include "qt/MainWindowWidget.h"
#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"

namespace tessorin {

// Constructor and destructor are defined here because the header only declares QTimer, and the
// unique_ptr holding it needs the complete type to delete it.
QtFrontEnd::QtFrontEnd() = default;

QtFrontEnd::~QtFrontEnd() = default;

std::optional<std::string> QtFrontEnd::chooseDirectory(const Dialog& owner,
                                                       const std::string& preselected) {
    // A dialog that was never registered, or no longer is, gives a null parent; the chooser then
    // opens without one.
    auto found = owners_.find(&owner);
    QWidget* parent = found == owners_.end() ? nullptr : found->second->window();
    QFileDialog chooser(parent, QString::fromUtf8(kChooserCaption));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    // The desktop's own chooser would not show the prompt.
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    chooser.setLabelText(QFileDialog::FileName, QString::fromUtf8(kChooserPrompt));
    if (!preselected.empty()) {
        QFileInfo path(
            QString::fromUtf8(preselected.data(), static_cast<qsizetype>(preselected.size())));
        // Opens the parent directory with the entry itself selected: for "/home/user/music" the
        // chooser shows /home/user with music marked.
        chooser.setDirectory(path.absolutePath());
        chooser.selectFile(path.absoluteFilePath());
    }
    int answer = QDialog::Rejected;
    if (answerChooser) {
        answerChooser(chooser);
        answer = chooser.result();
    } else {
        answer = chooser.exec();
    }
    if (answer != QDialog::Accepted) return std::nullopt;
    QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    QByteArray bytes = QFileInfo(chosen.first()).absoluteFilePath().toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

int QtFrontEnd::openWithDefaultApplication(const std::string& path) {
    if (path.empty()) return -1;
    // An absolute path starts with '/', so the opener never takes it for an option or a URL.
    QString file = QFileInfo(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())))
                       .absoluteFilePath();
    // Both byte arrays must stay named locals: the argument list points into their buffers until
    // the spawn call returns.
    QByteArray program = QFile::encodeName(openProgram);
    QByteArray argument = QFile::encodeName(file);
    char* arguments[] = {program.data(), argument.data(), nullptr};
    // Started directly, as a child of this process, so that its exit status can be read; it
    // is never waited for, and outlives the servent when it runs longer.
    pid_t child = -1;
    // Looks the program up in PATH and returns the error number itself, so the message is built
    // from that value and not from errno.
    int error = ::posix_spawnp(&child, program.constData(), nullptr, nullptr, arguments, environ);
    if (error != 0) {
        if (onError) {
            onError(QStringLiteral("Could not open %1: the program %2 could not be started (%3).")
                        .arg(file, openProgram, QString::fromLocal8Bit(std::strerror(error))));
        }
        return -1;
    }
    openers_.push_back({child, file});
    if (!openerWatch_) {
        openerWatch_ = std::make_unique<QTimer>();
        openerWatch_->setInterval(100);
        QObject::connect(openerWatch_.get(), &QTimer::timeout, [this] { reapOpeners(); });
    }
    openerWatch_->start();
    return 0;
}

void QtFrontEnd::reapOpeners() {
    for (size_t i = 0; i < openers_.size();) {
        int status = 0;
        // Zero means still running. A negative result means there is no such child to wait for;
        // the entry is then dropped without a message.
        pid_t done = ::waitpid(openers_[i].pid, &status, WNOHANG);
        if (done == 0) {
            ++i;
            continue;
        }
        // Copied and erased before onError runs, so the handler may start another opener, which
        // changes the list. The index stays put because the next entry has moved into it: when
        // entry 1 of three ends, the old entry 2 is looked at next as entry 1.
        Opener ended = openers_[i];
        openers_.erase(openers_.begin() + static_cast<std::ptrdiff_t>(i));
        // The opener says it failed (no application for the file, the application would not
        // start): the user learns of it rather than waiting for a player that never comes.
        bool failed =
            done > 0 && ((WIFEXITED(status) && WEXITSTATUS(status) != 0) || WIFSIGNALED(status));
        if (failed && onError) {
            QString how = WIFEXITED(status)
                              ? QStringLiteral("exit status %1").arg(WEXITSTATUS(status))
                              : QStringLiteral("signal %1").arg(WTERMSIG(status));
            onError(QStringLiteral("Could not open %1: %2 failed (%3).")
                        .arg(ended.file, openProgram, how));
        }
    }
    // The next successful start of an opener sets the timer going again.
    if (openers_.empty() && openerWatch_) openerWatch_->stop();
}

int QtFrontEnd::listUsableWidth(int resource, int control) {
    const DialogTemplate* layout = findDialogTemplate(resource);
    const ControlTemplate* list = layout ? layout->findControl(control) : nullptr;
    // An unknown template or control has no size to measure, so the fixed headless width stands
    // in.
    if (!list) return HeadlessFrontEnd::kListUsableWidth;
    QFont font = windowFont();
    DialogUnits units(font);
    // A list of that size, never shown, tells how much of it its frame leaves.
    QTreeView probe;
    probe.setFont(font);
    probe.resize(units.toPixelsX(list->width), units.toPixelsY(list->height));
    // With a frame of 1 pixel on each side, a 300 pixel list leaves 298, less 7 is 291. The result
    // is at least 1, however narrow the list.
    int usable = probe.contentsRect().width() - 7;
    return usable > 0 ? usable : 1;
}

QFont QtFrontEnd::windowFont() {
    const DialogTemplate& main = *findDialogTemplate(kMainWindowDialog);
    // Without a screen this size sets practically no limit. With one, a free area of 1920 x 1040
    // leaves 1904 x 1000 for the template.
    QSize room(100000, 100000);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size() - kWindowFrameAllowance;
    return MainWindowWidget::fittedFont(dialogFont(main), main, room);
}

bool QtFrontEnd::hasNotificationArea() {
    if (notificationArea) return *notificationArea;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Registering a dialog again replaces its widget. The pointer is not owned, so it must be
// unregistered before the widget is destroyed.
void QtFrontEnd::registerDialog(const Dialog& dialog, QWidget* widget) {
    owners_[&dialog] = widget;
}

void QtFrontEnd::unregisterDialog(const Dialog& dialog) {
    owners_.erase(&dialog);
}

}  // namespace tessorin
