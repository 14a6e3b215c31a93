#pragma once
#include <string>

#include "ui/View.h"

namespace tessorin {

// The search view (dialog 104): sends a Query for the typed text, shows and sorts the
// results that the local handler adds, queues chosen results for download and streams them
// through a playlist. Owned by the MainWindow.
class SearchView : public View {
  public:
    SearchView(Servent& servent, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

    // Where the playlist is written: "tessorin.m3u" in the per-user temporary directory.
    static std::string playlistPath();

  private:
    void search();
    void downloadSelected();
    void streamSelected();
    void sortByColumn(int column);
};

}  // namespace tessorin
