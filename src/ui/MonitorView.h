#pragma once
#include "ui/View.h"

namespace tessorin {

class TextList;

// The monitor view (dialog 107): the searches passing through this servent, newest first,
// which the local handler fills; the switch, the number kept, and a double click that runs
// the same search from the search view. Owned by the MainWindow.
class MonitorView : public View {
  public:
    MonitorView(Settings& settings, TextList& searches, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

    // What the line beside the switch says: how to turn the monitor on while it is off.
    static constexpr const char* kOffHint =
        "Off: tick the box to list the searches passing through";
    static constexpr const char* kOnHint = "Searches passing through, newest first";

  private:
    void showHint(Dialog& dialog);

    TextList& searches_;  // the local handler's, newest first
};

}  // namespace tessorin
