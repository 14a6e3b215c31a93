#pragma once
#include <string>

#include "servent/SearchResults.h"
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

    // Where the playlist is written: "tessorin-<process id>.m3u" in the user's runtime
    // directory ($XDG_RUNTIME_DIR, else $TMPDIR or /tmp). Removed when the window closes.
    static std::string playlistPath();

  private:
    // Selects the downloads-list or queue row of the same file (name and size) as `result`
    // when it runs, waits, is queued or has arrived whole, and says so ("Already
    // downloading: name", "Already in the queue: name", "Already downloaded: name"); empty
    // when there is none.
    std::string selectExisting(const SearchResult& result);
    void search();
    void downloadSelected();
    void streamSelected();
    void sortByColumn(int column);

    std::string playlist_;  // the playlist this run wrote, removed at the end
};

}  // namespace tessorin
