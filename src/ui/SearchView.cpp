#include "ui/SearchView.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "peer/Message.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Units.h"
#include "servent/DownloadManager.h"
#include "servent/SearchResults.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "servent/ViewMediators.h"
#include "transfer/CreatedFiles.h"
#include "transfer/QueueItem.h"
#include "ui/Columns.h"
#include "ui/ListRows.h"
#include "ui/ListTables.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/Playlist.h"

namespace tessorin {

namespace {

constexpr ListColumn kColumns[] = {
    {"File", setting::width::SearchFile},
    {"Size", setting::width::SearchSize, "The file's size; the exact bytes in each cell's tooltip"},
    {"Speed", setting::width::SearchSpeed,
     "The connection speed the holder announces, in kilobits per second"},
    {"Location", setting::width::SearchLocation,
     "Address:port:file index:servent identifier, as the holder announced the file"},
    {"Host", setting::width::SearchHost,
     "The address and port of the servent holding the file, or how many hosts hold it"},
    {"Sources", setting::width::SearchSources,
     "How many hosts hold the file; each one's address and speed in the Host cell's tooltip"},
};
static_assert(std::size(kColumns) == result_columns::kCount);

// Size, Speed and Sources hold numbers; File, Location and Host are compared as text.
bool isNumericColumn(int column) {
    return column == result_columns::kSize || column == result_columns::kSpeed ||
           column == result_columns::kSources;
}

// The queue item that downloads a row: from its best source, knowing every other one.
QueueItem queueItemOf(const SearchResult& result) {
    auto handedOn = [](const std::string& location) {
        return location.substr(0, SearchResult::kHandedOnLocationLimit);
    };
    QueueItem item = QueueItem::of(result.fileName, result.sizeText, handedOn(result.locationText));
    // A row of one source downloads as it always did, from its location alone.
    if (result.sources.size() > 1) {
        for (const DownloadSource& source : result.sources)
            item.sources.push_back(DownloadSource::of(handedOn(source.locationText), source.speed));
    }
    return item;
}

}  // namespace

SearchView::SearchView(SearchMediator& servent, MainWindow& mainWindow)
    : View(servent.settings(), mainWindow, kSearchViewDialog), servent_(servent) {}

std::string SearchView::playlistPath() {
    std::string directory = platform::userTemporaryDirectory();
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory + kPlaylistPrefix + std::to_string(platform::processId()) + kPlaylistSuffix;
}

void SearchView::initDialog(Dialog& dialog) {
    // The status line shows what the search and the local handler write.
    dialog.bindField(ids::kSearchStatus, servent_.searchStatus());
    // Return in the query field is taken by command() before the dialog's default
    // button sees it.
    // The minimum speed; showing it runs the field's handler, which stores it.
    dialog.setUnsigned(ids::kSearchMinSpeed,
                       static_cast<uint32_t>(settings_.get(setting::SearchMinSpeed)));
    // Results of one file form one row unless the user turned that off.
    const bool grouping = settings_.get(setting::SearchGroup);
    dialog.setChecked(ids::kSearchGroup, grouping);
    servent_.searchResults().setGrouping(grouping);
    // Nothing to search for yet: the button waits for a query text.
    dialog.setEnabled(ids::kSearchButton, false);
    // The result columns.
    ListViewTable& results = tables_.results().viewTable();
    prepareList(ids::kSearchResults, results);
    addColumns(results, kColumns);
    // The sort state; the list is empty, so nothing is sorted yet.
    results.sortColumn = settings_.get(setting::SearchSortColumn);
    results.numericSort = isNumericColumn(results.sortColumn);
    results.sortDirection = settings_.get(setting::SearchSortDirection);
    // The filters start open: every kind, no bounds, sizes in MB.
    for (int kind = 0; kind < kFileKindCount; ++kind)
        dialog.addItem(ids::kSearchType, fileKindName(static_cast<FileKind>(kind)));
    dialog.selectItem(ids::kSearchType, static_cast<int>(FileKind::Any));
    for (int id : {ids::kSearchMinUnit, ids::kSearchMaxUnit}) {
        for (int unit = 0; unit < kSizeUnitCount; ++unit)
            dialog.addItem(id, sizeUnitName(static_cast<SizeUnit>(unit)));
        dialog.selectItem(id, static_cast<int>(SizeUnit::Megabytes));
    }
    filter_ = ResultFilter{};
    tables_.results().setFilter(nullptr);
    // The count of shown rows follows every result that arrives or goes; the results' table
    // hears of it first (it subscribed before any view existed).
    resultsChanged_ = servent_.searchResults().changed().subscribe(
        [this](const RecordChange&) { showShownCount(); });
    // Open waits for a file found downloaded.
    dialog.setEnabled(ids::kSearchOpen, false);
    downloadsChanged_ =
        servent_.transfers().downloadList().changed().subscribe([this](const RecordChange& change) {
            if (change.kind == RecordChange::Kind::Inserted ||
                change.kind == RecordChange::Kind::Changed)
                noticeWriteFailure(change.row);
        });
}

void SearchView::destroyDialog(Dialog&) {
    resultsChanged_.reset();
    downloadsChanged_.reset();
    const ListViewTable& results = tables_.results().table();
    storeColumnWidths(results, kColumns);
    settings_.set(setting::SearchSortColumn, results.sortColumn);
    settings_.set(setting::SearchSortDirection, results.sortDirection);
    // The playlist's links lead to results of this run only: it goes with the window.
    if (!playlist_.empty()) servent_.files().remove(playlist_.c_str());
    playlist_.clear();
}

bool SearchView::command(Dialog& dialog, int id, Notification code, int argument) {
    switch (id) {
        case ids::kSearchQuery:
            if (code == Notification::ReturnKey) {
                // Exactly what the button does, even while it is disabled; the key itself is
                // kept from the field.
                dialog.sendCommand(ids::kSearchButton, Notification::Click);
                return true;
            }
            if (code == Notification::Change) {
                dialog.setEnabled(ids::kSearchButton, !dialog.text(ids::kSearchQuery, 1).empty());
                return true;
            }
            return false;
        case ids::kSearchMinSpeed:
            if (code != Notification::Change) return false;
            if (std::optional<uint32_t> n = dialog.unsignedValue(ids::kSearchMinSpeed)) {
                settings_.set(setting::SearchMinSpeed, static_cast<int32_t>(*n));
                dialog.setEnabled(ids::kSearchButton, true);
            }
            return true;
        case ids::kSearchButton:
            if (code != Notification::Click) return false;
            search();
            return true;
        case ids::kSearchType:
        case ids::kSearchMinUnit:
        case ids::kSearchMaxUnit:
            if (code != Notification::SelectionChange) return false;
            applyFilter();
            return true;
        case ids::kSearchMinSize:
        case ids::kSearchMaxSize:
            if (code != Notification::Change) return false;
            applyFilter();
            return true;
        case ids::kSearchGroup:
            if (code != Notification::Click) return false;
            settings_.set(setting::SearchGroup, dialog.checked(id));
            servent_.searchResults().setGrouping(dialog.checked(id));
            return true;
        case ids::kSearchDownload:
            if (code != Notification::Click) return false;
            downloadSelected();
            return true;
        case ids::kSearchStream:
            if (code != Notification::Click) return false;
            streamSelected();
            return true;
        case ids::kSearchOpen:
            if (code != Notification::Click) return false;
            if (!openPath_.empty()) mainWindow_.frontEnd().openWithDefaultApplication(openPath_);
            return true;
        case ids::kSearchResults:
            if (code == Notification::DoubleClick) {
                downloadSelected();
                return true;
            }
            if (code == Notification::HeaderClick) {
                sortByColumn(argument);
                return true;
            }
            return false;
        default:
            return false;
    }
}

void SearchView::search() {
    std::string text = dialog_.text(ids::kSearchQuery, 510);
    if (text.empty()) return;
    dialog_.setEnabled(ids::kSearchButton, false);
    // Open belongs to what the last search found.
    openPath_.clear();
    dialog_.setEnabled(ids::kSearchOpen, false);

    QueryInfo query;
    query.minSpeed = static_cast<uint16_t>(settings_.get(setting::SearchMinSpeed));
    query.text = text.substr(0, 255);
    // A text of one character sends nothing, and the previous search's late results still
    // arrive in the emptied list.
    servent_.startSearch(query);
}

void SearchView::downloadSelected() {
    const ListTable<ResultRows>& shown = tables_.results();
    int queued = 0;
    bool listed = false;  // a file asked for is in the downloads list or the queue
    std::string already;  // what the last file already asked for is, "Already downloading: x"
    std::string downloaded;
    for (int row = 0; row < shown.table().rowCount(); ++row) {
        if (!shown.table().isRowSelected(row)) continue;
        const SearchResult& result = servent_.searchResults().at(shown.recordOf(row));
        // A file already downloading, queued or here is not asked for twice.
        const Existing existing = selectExisting(result);
        switch (existing.where) {
            case Existing::Where::Nowhere:
                servent_.transfers().enqueueDownload(queueItemOf(result));
                ++queued;
                continue;
            case Existing::Where::Downloading:
                already = "Already downloading: " + result.fileName;
                listed = true;
                continue;
            case Existing::Where::Queued:
                already = "Already in the queue: " + result.fileName;
                listed = true;
                continue;
            case Existing::Where::Downloaded:
                // Where it is, so that a front end that cannot open it still says so.
                already = "Already downloaded: " +
                          (existing.path.empty() ? result.fileName : existing.path);
                downloaded = existing.path;
                continue;
        }
    }
    if (queued > 0 || !already.empty()) {
        openPath_ = downloaded;
        dialog_.setEnabled(ids::kSearchOpen, !openPath_.empty());
    }
    if (!already.empty()) servent_.searchStatus().setText(already);
    // A file that is here already stays with its Open button; the others are shown in the
    // downloads view.
    if (queued > 0 || listed) mainWindow_.switchToView(MainWindow::kDownloadsView);
}

SearchView::Existing SearchView::selectExisting(const SearchResult& result) {
    const DownloadList& downloads = servent_.transfers().downloadList();
    for (int row = 0; row < downloads.size(); ++row) {
        const Download& download = downloads.at(row);
        if (download.fileName != result.fileName || download.sizeText != result.sizeText) continue;
        if (download.ended() && !isComplete(download.status)) continue;  // may be tried again
        if (!download.ended()) {
            tables_.downloads().viewTable().setRowSelected(row, true);
            return {Existing::Where::Downloading, {}};
        }
        // The file may have gone since: then one in the folder, if any, is what opens, and
        // without one the file may be asked for again.
        std::string path = download.localPath;
        platform::FileStatus status;
        if (path.empty() || !servent_.files().statusAt(-1, path.c_str(), false, status).ok())
            path = fileInDownloadFolder(result);
        if (path.empty()) continue;
        tables_.downloads().viewTable().setRowSelected(row, true);
        return {Existing::Where::Downloaded, path};
    }
    const DownloadQueue& queue = servent_.transfers().queue();
    for (size_t i = 0; i < queue.size(); ++i) {
        const QueueItem& item = queue.at(i);
        if (item.fileName != result.fileName || item.sizeText != result.sizeText) continue;
        tables_.queue().viewTable().setRowSelected(static_cast<int>(i), true);
        return {Existing::Where::Queued, {}};
    }
    if (std::string path = fileInDownloadFolder(result); !path.empty())
        return {Existing::Where::Downloaded, path};
    return {};
}

std::string SearchView::fileInDownloadFolder(const SearchResult& result) const {
    const int64_t size = announcedSize(result.sizeText);
    const std::string name = safeLocalName(result.fileName);
    if (size <= 0 || name.empty()) return {};
    std::string prefix = downloadDirectory(settings_);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    // A download takes the name, else the first free numbered form: a gap ends the forms.
    const int32_t forms = std::max<int32_t>(0, settings_.get(setting::OtherNames));
    for (int32_t n = 0; n <= forms; ++n) {
        const std::string path = prefix + numberedName(name, n);
        platform::FileStatus status;
        platform::IoResult found = servent_.files().statusAt(-1, path.c_str(), false, status);
        if (!found.ok()) {
            if (found.error == ENOENT) break;
            continue;
        }
        // A download in parts writes anywhere in its file: one the part map still describes
        // has its whole size long before it is whole.
        if (status.type == platform::FileType::Regular && status.size == size &&
            !servent_.partsPending(path, status.identity))
            return path;
    }
    return {};
}

void SearchView::noticeWriteFailure(int row) {
    const DownloadList& downloads = servent_.transfers().downloadList();
    if (row < 0 || row >= downloads.size()) return;
    const Download& download = downloads.at(row);
    // Told once, as the running transfer fails; the row's later changes say nothing new. A
    // new transfer may come at the address of one told before.
    const bool failed = download.status == DownloadStatus::CannotWrite && download.writeError != 0;
    if (download.running() && download.tag == writeFailureTold_ && !failed) writeFailureTold_ = 0;
    if (!failed || !download.running() || download.tag == writeFailureTold_) return;
    writeFailureTold_ = download.tag;
    servent_.searchStatus().setText("Can't Write " + download.fileName + ": " +
                                    systemErrorText(download.writeError));
}

void SearchView::streamSelected() {
    const ListTable<ResultRows>& shown = tables_.results();
    std::vector<PlaylistEntry> entries;
    for (int row = 0; row < shown.table().rowCount(); ++row) {
        if (!shown.table().isRowSelected(row)) continue;
        const SearchResult& result = servent_.searchResults().at(shown.recordOf(row));
        entries.push_back(
            PlaylistEntry{result.fileName.substr(0, QueueItem::kNameLimit),
                          result.locationText.substr(0, SearchResult::kHandedOnLocationLimit)});
    }
    std::string path = playlistPath();
    // The player is asked only for a playlist that was written and holds a line.
    int32_t links = writePlaylist(servent_.files(), path, entries);
    if (links >= 0) playlist_ = path;
    if (links > 0) mainWindow_.frontEnd().openWithDefaultApplication(path);
}

ResultFilter SearchView::filterOfControls() const {
    ResultFilter filter;
    const int kind = dialog_.selectedItem(ids::kSearchType);
    if (kind > 0 && kind < kFileKindCount) filter.kind = static_cast<FileKind>(kind);
    auto bound = [this](int field, int unitList) -> std::optional<int64_t> {
        std::optional<uint32_t> amount = dialog_.unsignedValue(field);
        if (!amount) return std::nullopt;
        const int unit = dialog_.selectedItem(unitList);
        return bytesOf(*amount, unit >= 0 && unit < kSizeUnitCount ? static_cast<SizeUnit>(unit)
                                                                   : SizeUnit::Megabytes);
    };
    filter.minBytes = bound(ids::kSearchMinSize, ids::kSearchMinUnit);
    filter.maxBytes = bound(ids::kSearchMaxSize, ids::kSearchMaxUnit);
    return filter;
}

void SearchView::applyFilter() {
    ResultFilter filter = filterOfControls();
    if (filter.kind == filter_.kind && filter.minBytes == filter_.minBytes &&
        filter.maxBytes == filter_.maxBytes)
        return;
    filter_ = filter;
    if (filter.active()) {
        tables_.results().setFilter([filter](const auto& row) {
            return filter.passes(row.fileName, parseByteCount(row.sizeText));
        });
    } else {
        tables_.results().setFilter(nullptr);
    }
    showShownCount();
}

void SearchView::showShownCount() {
    const ListTable<ResultRows>& shown = tables_.results();
    const int rows = shown.table().rowCount();
    const int all = shown.recordCount();
    std::string text;
    if (filter_.active()) text = std::to_string(rows) + " of " + std::to_string(all) + " shown";
    if (text != dialog_.text(ids::kSearchShown)) dialog_.setText(ids::kSearchShown, text);
}

void SearchView::sortByColumn(int column) {
    ListViewTable& results = tables_.results().viewTable();
    results.numericSort = isNumericColumn(column);
    if (column == results.sortColumn) {
        results.sortDirection = results.sortDirection == -1 ? 1 : -1;
    } else {
        results.sortDirection = 1;
    }
    results.sortColumn = column;
    results.sortRows();
}

}  // namespace tessorin
