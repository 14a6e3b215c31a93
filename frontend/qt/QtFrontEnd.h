#pragma once
#include <QString>
#include <functional>
#include <map>

#include "ui/FrontEnd.h"

class QFileDialog;
class QWidget;

namespace tessorin {

// What the Qt desktop supplies to the views: a directory chooser, opening a file with the
// user's default application, the lists' real widths and whether there is a notification
// area. Needs a QApplication for its whole life; must outlive the Application it is handed
// to. User-interface thread only.
class QtFrontEnd : public FrontEnd {
  public:
    // A modal chooser parented to the owner's window, captioned "Choose directory", with the
    // prompt "Select a directory:", directories only, the given path preselected. The chosen
    // directory as a full path in UTF-8, or nothing when the user cancels.
    std::optional<std::string> chooseDirectory(const Dialog& owner,
                                               const std::string& preselected) override;
    // Starts the opener program (xdg-open) on the file's absolute path, directly with an
    // argument list, never through a shell, without waiting. 0 when started, -1 when not.
    int openWithDefaultApplication(const std::string& path) override;
    // The list's client width less 7 pixels, as the list view built from its template at the
    // dialog font will have it.
    int listUsableWidth(int resource, int control) override;
    // Whether the desktop shows tray icons.
    bool hasNotificationArea() override;

    // The widget drawing a dialog, so that the chooser has a parent; DialogWidget registers
    // itself and unregisters on destruction.
    void registerDialog(const Dialog& dialog, QWidget* widget);
    void unregisterDialog(const Dialog& dialog);

    // The program that opens files; tests point it at a recorder of their own.
    QString openProgram = QStringLiteral("xdg-open");
    // When set, the directory chooser is handed here fully configured instead of being shown,
    // and the answer is what the callee leaves in it (accept() with a selection, reject() or
    // nothing for a cancel). Tests answer it this way without racing the window system.
    std::function<void(QFileDialog&)> answerChooser;

  private:
    std::map<const Dialog*, QWidget*> owners_;
};

}  // namespace tessorin
