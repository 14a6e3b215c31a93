#pragma once
#include <sys/types.h>

#include <QFont>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "servent/Events.h"
#include "ui/FrontEnd.h"

class QFileDialog;
class QTimer;
class QWidget;

namespace tessorin {

// The servent's events as the desktop window hears them: each call is passed on to the
// window's handler, when one is set. User-interface thread only.
class DesktopEvents : public ServentEvents {
  public:
    std::function<void(uint16_t port, int error)> onListening;
    std::function<void(const std::string& name, DownloadStatus status, bool waitingForPush,
                       int writeError)>
        onDownloadEnded;
    std::function<void(const std::string& path, int error)> onSettingsWritten;

    void listening(uint16_t port, int error) override {
        if (onListening) onListening(port, error);
    }
    void downloadEnded(const std::string& name, const std::string&, DownloadStatus status,
                       bool waitingForPush, int64_t, int64_t, uint32_t, int writeError) override {
        if (onDownloadEnded) onDownloadEnded(name, status, waitingForPush, writeError);
    }
    void settingsWritten(const std::string& path, int error) override {
        if (onSettingsWritten) onSettingsWritten(path, error);
    }
};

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
    // argument list, never through a shell, without waiting. 0 when started, -1 when not;
    // then onError hears why, as it does when the opener exits with a failure later.
    int openWithDefaultApplication(const std::string& path) override;
    // The list's client width less 7 pixels, as the list view built from its template at the
    // dialog font will have it.
    int listUsableWidth(int resource, int control) override;
    // The font the window draws its dialogs with: the desktop's font for dialogs, made
    // smaller where the main window would not fit the screen's free area at it.
    QFont windowFont();
    // Whether the desktop shows tray icons (or what `notificationArea` says, when set).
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
    // Overrides what the desktop says about its notification area (tests).
    std::optional<bool> notificationArea;
    // A failure the user must see (the opener could not be started), in words.
    std::function<void(const QString& message)> onError;
    // The events the Application is given (AppOptions::events), heard by the window.
    DesktopEvents events;

    QtFrontEnd();
    ~QtFrontEnd() override;
    QtFrontEnd(const QtFrontEnd&) = delete;
    QtFrontEnd& operator=(const QtFrontEnd&) = delete;

  private:
    // Reads the exit of every opener started, without waiting; a failure goes to onError.
    void reapOpeners();

    struct Opener {
        pid_t pid;
        QString file;
    };
    std::map<const Dialog*, QWidget*> owners_;
    std::vector<Opener> openers_;
    std::unique_ptr<QTimer> openerWatch_;
};

}  // namespace tessorin
