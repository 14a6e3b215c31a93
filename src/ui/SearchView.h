#pragma once
#include <string>

#include "model/RowTag.h"
#include "model/Signal.h"
#include "servent/SearchResults.h"
#include "ui/ResultFilter.h"
#include "ui/View.h"

namespace tessorin {

class SearchMediator;

// The search view (dialog 104): sends a Query for the typed text, shows and sorts the
// results that the local handler adds, queues chosen results for download (a file asked for
// again is shown where it is, and one already downloaded can be opened) and streams them
// through a playlist; its filters (type, size range) choose which of the results the list
// shows, at once and without a new search. Owned by the MainWindow.
class SearchView : public View {
  public:
    SearchView(SearchMediator& servent, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

    // Where the playlist is written: "tessorin-<process id>.m3u" in the user's runtime
    // directory ($XDG_RUNTIME_DIR, else $TMPDIR or /tmp). Removed when the window closes.
    static std::string playlistPath();

  private:
    // Where a result asked for again already is.
    struct Existing {
        enum class Where { Nowhere, Downloading, Queued, Downloaded };
        Where where = Where::Nowhere;
        std::string path;  // Downloaded: the file, when it is known
    };
    // Selects the downloads-list or queue row of the same file (name and size) as `result`
    // when it runs, waits, is queued or has arrived whole (and its file is still there), and
    // says where it is; a file of the result's name and size in the download folder counts as
    // downloaded too.
    Existing selectExisting(const SearchResult& result);
    // The file in the download folder that holds the result whole: its local name, or the
    // first numbered form of it, as a regular file of the announced size; empty for none.
    std::string fileInDownloadFolder(const SearchResult& result) const;
    // Says on the status line why a download that just failed could not write its file
    // ("Can't Write song.mp3: No space left on device").
    void noticeWriteFailure(int row);
    void search();
    void downloadSelected();
    void streamSelected();
    void sortByColumn(int column);
    // The filter the type and size controls describe now. A size field that is empty (or
    // holds no number) sets no bound.
    ResultFilter filterOfControls() const;
    // Shows the rows the controls' filter passes, when it differs from the one in effect.
    void applyFilter();
    // "12 of 40 shown" while the filter hides rows, else empty.
    void showShownCount();

    ResultFilter filter_;            // the filter in effect
    Subscription resultsChanged_;    // the count follows the results while the view lives
    Subscription downloadsChanged_;  // a failed write is told while the view lives
    std::string openPath_;           // what Open opens: the file last found downloaded
    RowTag writeFailureTold_ = 0;    // the transfer whose failed write the status line told

    SearchMediator& servent_;
    std::string playlist_;  // the playlist this run wrote, removed at the end
};

}  // namespace tessorin
