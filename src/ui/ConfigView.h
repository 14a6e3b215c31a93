#pragma once
#include <optional>
#include <string>

#include "ui/View.h"

namespace tessorin {

class ConfigMediator;

// The configuration view (dialog 106). Its initialisation loads the process-wide values the
// rest of the servent reads (forced address, speed, result limit, own TTL, throttle), starts
// listening, and fills its fields, whose handlers store what they show. Edits take effect at
// once, except the port (applied by "Update") and the shared directories (by "Rescan").
// Owned by the MainWindow.
class ConfigView : public View {
  public:
    ConfigView(ConfigMediator& servent, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

    // The download directory offered when the settings name none: the desktop folder.
    const std::string& defaultDownloadDirectory() const { return defaultDownloadDirectory_; }
    // Makes `path` the download directory, as choosing it does (for a front end where the
    // user types it).
    void setDownloadDirectory(const std::string& path);

  private:
    // The front end's directory chooser, owned by this view; nothing when cancelled.
    std::optional<std::string> chooseDirectory(const std::string& preselected);
    void chooseDownloadDirectory();
    void addSharedDirectory();

    ConfigMediator& servent_;
    std::string defaultDownloadDirectory_;
};

}  // namespace tessorin
