#include "qt/QtFrontEnd.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTreeView>

#include "qt/DialogUnits.h"
#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"

namespace tessorin {

std::optional<std::string> QtFrontEnd::chooseDirectory(const Dialog& owner,
                                                       const std::string& preselected) {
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
    return QProcess::startDetached(openProgram, {file}) ? 0 : -1;
}

int QtFrontEnd::listUsableWidth(int resource, int control) {
    const DialogTemplate* layout = findDialogTemplate(resource);
    const ControlTemplate* list = layout ? layout->findControl(control) : nullptr;
    if (!list) return HeadlessFrontEnd::kListUsableWidth;
    DialogUnits units(dialogFont(*layout));
    // A list of that size, never shown, tells how much of it its frame leaves.
    QTreeView probe;
    probe.setFont(dialogFont(*layout));
    probe.resize(units.toPixelsX(list->width), units.toPixelsY(list->height));
    int usable = probe.contentsRect().width() - 7;
    return usable > 0 ? usable : 1;
}

bool QtFrontEnd::hasNotificationArea() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtFrontEnd::registerDialog(const Dialog& dialog, QWidget* widget) {
    owners_[&dialog] = widget;
}

void QtFrontEnd::unregisterDialog(const Dialog& dialog) {
    owners_.erase(&dialog);
}

}  // namespace tessorin
