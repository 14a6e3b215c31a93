#pragma once
#include "ui/ListViewTable.h"
#include "ui/View.h"

namespace tessorin {

class Transfers;

// The uploads view (dialog 103): what other servents fetch from this one, with kill, clear
// and auto clear. Owned by the MainWindow.
class UploadsView : public View {
  public:
    UploadsView(Settings& settings, Transfers& transfers, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

  private:
    void killSelected();
    void clearCompleted();

    Transfers& transfers_;
};

}  // namespace tessorin
