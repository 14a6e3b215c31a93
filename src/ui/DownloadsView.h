#pragma once
#include "ui/ListViewTable.h"
#include "ui/View.h"

namespace tessorin {

class Transfers;

// The downloads view (dialog 105): the running and ended downloads and the download queue,
// with abort, resume, clear and remove, the limit of simultaneous downloads and auto clear.
// Its two lists are the download manager's data. Owned by the MainWindow.
class DownloadsView : public View {
  public:
    DownloadsView(Settings& settings, Transfers& transfers, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

  private:
    void abortSelected();
    void clearCompleted();
    void resumeSelected();
    void removeSelectedQueued();

    Transfers& transfers_;
};

}  // namespace tessorin
