/*
 * Turns the application's live dialogs into JSON for the web page and plays the page's actions
 * back into them. On the way out, pageDialogs() picks the dialogs, dialogJson() joins each
 * template with its live state, tableJson() adds a list view's columns and rows, and rowValues()
 * fetches typed values from the record behind a row. On the way in, applyAction() finds its target
 * through dialogByResource() and calls that dialog's user methods. Nothing is kept between calls:
 * all is read from the objects passed in, and returned Dialog pointers refer to dialogs held by
 * the main window and its views.
 */
#include "DialogJson.h"

#include <set>

#include "application/Application.h"
#include "ui/Columns.h"
#include "ui/Dialog.h"
#include "ui/ListRows.h"
#include "ui/ListTables.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/Units.h"
#include "ui/View.h"

namespace tessorin::web {

namespace {

// A value outside the listed kinds leaves the switch and is named "static", so the result is never
// null.
const char* kindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::GroupBox:
            return "group";
        case ControlKind::Static:
            return "static";
        case ControlKind::Picture:
            return "picture";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::PushButton:
            return "button";
        case ControlKind::CheckBox:
            return "check";
        case ControlKind::ListBox:
            return "listbox";
        case ControlKind::ListView:
            return "listview";
        case ControlKind::ComboBox:
            return "combo";
    }
    return "static";
}

}  // namespace

// Place, size and styles come from the template; what can change while the program runs is asked
// of the dialog by control id.
Json dialogJson(const Dialog& dialog, const Application* app, bool withRows) {
    const DialogTemplate& layout = dialog.layout();
    Json controls = Json::array();
    for (const ControlTemplate& control : layout.controls) {
        Json c = {{"id", control.id},        {"kind", kindName(control.kind)},
                  {"x", control.x},          {"y", control.y},
                  {"w", control.width},      {"h", control.height},
                  {"styles", control.styles}};
        // Controls that carry kNoControlId cannot be told apart by id, so their text and enabled
        // state come from the template instead of the dialog: with the kStyleDisabled bit set in
        // the styles, enabled is false.
        if (control.id == kNoControlId) {
            c["text"] = control.caption;
            c["enabled"] = (control.styles & kStyleDisabled) == 0;
            controls.push_back(std::move(c));
            continue;
        }
        c["text"] = dialog.text(control.id);
        c["enabled"] = dialog.enabled(control.id);
        if (control.kind == ControlKind::CheckBox) c["checked"] = dialog.checked(control.id);
        if (control.kind == ControlKind::ListBox || control.kind == ControlKind::ComboBox) {
            Json items = Json::array();
            size_t count = dialog.itemCount(control.id);
            for (size_t i = 0; i < count; ++i) items.push_back(dialog.itemText(control.id, i));
            c["items"] = std::move(items);
            c["selected"] = dialog.selectedItem(control.id);
        }
        if (control.kind == ControlKind::ListView) {
            // A list view for which the dialog has no table is sent without the "table" key, not
            // with an empty table.
            if (const ListViewTable* table = dialog.table(control.id))
                c["table"] = tableJson(*table, app, withRows);
        }
        controls.push_back(std::move(c));
    }
    return {{"resource", layout.resource},
            {"caption", dialog.caption()},
            {"width", layout.width},
            {"height", layout.height},
            {"font", layout.fontName},
            {"points", layout.fontPoints},
            {"visible", dialog.visible()},
            {"x", dialog.x()},
            {"y", dialog.y()},
            {"controls", std::move(controls)}};
}

Json tableJson(const ListViewTable& table, const Application* app, bool withRows) {
    Json columns = Json::array();
    for (int c = 0; c < table.columnCount(); ++c) {
        // The width setting is counted in hundred-thousandths, and the floating-point divisor
        // keeps the fraction: a setting of 25000 gives a share of 0.25.
        columns.push_back({{"title", table.columnTitle(c)},
                           {"width", table.columnWidthPixels(c)},
                           {"share", table.columnWidthSetting(c) / 100000.0},
                           {"toolTip", table.columnToolTip(c)}});
    }
    if (!withRows) {
        return {{"columns", std::move(columns)},
                {"rowCount", table.rowCount()},
                {"sortColumn", table.sortColumn},
                {"sortDirection", table.sortDirection}};
    }
    Json rows = Json::array();
    for (int r = 0; r < table.rowCount(); ++r) {
        Json cells = Json::array();
        for (int c = 0; c < table.columnCount(); ++c) cells.push_back(table.cellText(r, c));
        Json row = {{"cells", std::move(cells)}, {"selected", table.isRowSelected(r)}};
        if (app) {
            Json values = rowValues(*app, table, r);
            // Null means the record had nothing to add. The key is then left out, so a reader has
            // to test for "values" before using it.
            if (!values.is_null()) row["values"] = std::move(values);
        }
        rows.push_back(std::move(row));
    }
    return {{"columns", std::move(columns)},
            {"rows", std::move(rows)},
            {"sortColumn", table.sortColumn},
            {"sortDirection", table.sortDirection}};
}

namespace {

// Each source as the page may use it: host, port, file index, servent identifier, speed.
Json sourcesJson(const DownloadSources& sources) {
    Json list = Json::array();
    for (const DownloadSource& source : sources) {
        list.push_back({{"host", source.location.host},
                        {"port", source.location.port},
                        {"index", source.location.fileIndex},
                        {"serventId", source.location.serventId},
                        {"speed", source.speed}});
    }
    return list;
}

// The percent and the seconds left start as null and are filled only when the optional holds a
// value. The keys are thus present in each answer, and an unknown percent cannot be mistaken for
// 0.
Json progressJson(const TransferProgress& progress, int column) {
    Json json = {{"column", column},
                 {"percent", nullptr},
                 {"bytesPerSecond", progress.bytesPerSecond},
                 {"doneBytes", progress.doneBytes},
                 {"totalBytes", progress.totalBytes},
                 {"secondsLeft", nullptr}};
    if (progress.percent) json["percent"] = *progress.percent;
    if (progress.secondsLeft) json["secondsLeft"] = *progress.secondsLeft;
    return json;
}

}  // namespace

// The record list is chosen by comparing the table's address with the application's own tables, so
// a copy of a table would match none. `values` starts as null and becomes an object at the first
// keyed assignment; a table without a branch here, a row outside its records and a record with
// nothing to report therefore all give null.
Json rowValues(const Application& app, const ListViewTable& table, int row) {
    Json values;
    // A size cell's exact byte count and its tooltip, from the record's size text.
    auto size = [&values](const std::string& sizeText, int column) {
        // Text that does not parse as a byte count leaves out both the number and the tooltip,
        // rather than sending a size of 0.
        if (std::optional<int64_t> bytes = parseByteCount(sizeText)) {
            values["sizeBytes"] = *bytes;
            values["tips"][std::to_string(column)] = sizeToolTip(sizeText);
        }
    };
    auto progress = [&values](const TransferProgress& running, int column) {
        values["progress"] = progressJson(running, column);
        values["tips"][std::to_string(column)] = progressToolTip(running);
    };
    const ListTables& tables = app.tables();
    if (&table == &tables.downloads().table()) {
        const DownloadList& list = app.transfers().downloadList();
        // In this list the row number is itself the record's index, so it is checked against the
        // record list and not against the table's row count.
        if (row < 0 || row >= list.size()) return values;
        const Download& download = list.at(row);
        size(download.sizeText, download_columns::kSize);
        values["tips"][std::to_string(download_columns::kFile)] = downloadSourceText(download);
        if (!download.sources.empty()) {
            values["source"] = static_cast<int>(download.source);
            values["sources"] = sourcesJson(download.sources);
        }
        if (download.status == DownloadStatus::Progress)
            progress(download.progress, download_columns::kStatus);
        if (download.status == DownloadStatus::CannotWrite && download.writeError != 0) {
            values["writeError"] = systemErrorText(download.writeError);
            values["tips"][std::to_string(download_columns::kStatus)] = statusToolTip(download);
        }
        // The sources the parts come from, each with its rate, and any dropped for their bytes.
        if (!download.partSources.empty()) {
            // Must stay after the progress step above: it replaces the tooltip that step put in
            // the same column, so a running download with part sources shows statusToolTip() and
            // not progressToolTip().
            values["tips"][std::to_string(download_columns::kStatus)] = statusToolTip(download);
            Json parts = Json::array();
            for (const PartSource& source : download.partSources) {
                parts.push_back({{"source", source.label},
                                 {"running", source.running},
                                 {"disagreed", source.disagreed},
                                 {"bytesPerSecond", source.bytesPerSecond}});
            }
            values["partSources"] = std::move(parts);
        }
        if (!download.localPath.empty()) values["path"] = download.localPath;
    } else if (&table == &tables.uploads().table()) {
        const UploadList& list = app.transfers().uploadList();
        if (row < 0 || row >= list.size()) return values;
        const Upload& upload = list.at(row);
        if (upload.status == UploadStatus::Progress)
            progress(upload.progress, upload_columns::kStatus);
        if (!upload.localPath.empty()) values["path"] = upload.localPath;
    } else if (&table == &tables.queue().table()) {
        const DownloadQueue& queue = app.transfers().queue();
        if (row < 0 || static_cast<size_t>(row) >= queue.size()) return values;
        size(queue.at(row).sizeText, queue_columns::kSize);
    } else if (&table == &tables.results().table()) {
        const SearchResults& results = app.searchResults();
        // Unlike the transfer lists, a result row is not the record's index: if recordOf(0) gives
        // 7, row 0 takes its values from record 7. Both numbers are range-checked before the
        // record is read.
        int record = tables.results().recordOf(row);
        if (row < 0 || row >= table.rowCount() || record < 0 || record >= results.size())
            return values;
        const SearchResult& result = results.at(record);
        size(result.sizeText, result_columns::kSize);
        // Built once because the host and the sources columns show the same tooltip.
        const std::string sources = sourcesText(result);
        values["tips"][std::to_string(result_columns::kHost)] = sources;
        values["tips"][std::to_string(result_columns::kSources)] = sources;
        values["hosts"] = result.hostCount;
        values["sources"] = sourcesJson(result.sources);
    }
    return values;
}

// The main window's own number is answered first, then the views are searched in index order. The
// result is null when the main window is gone or when no present view has that number.
Dialog* dialogByResource(Application& app, int resource) {
    if (!app.mainWindow()) return nullptr;
    if (resource == kMainWindowDialog) return &app.mainWindow()->dialog();
    for (int i = 0; i < MainWindow::kViewCount; ++i) {
        View* view = app.mainWindow()->view(i);
        if (view && view->dialog().layout().resource == resource) return &view->dialog();
    }
    return nullptr;
}

// A view that does not exist is skipped, not held open as a null, so positions close up: without
// view 2, view 3 sits at position 3 instead of 4. WebInterface keeps its change marks by these
// positions, so the order has to be the same from call to call.
std::vector<Dialog*> pageDialogs(Application& app) {
    std::vector<Dialog*> dialogs;
    if (!app.mainWindow()) return dialogs;
    dialogs.push_back(&app.mainWindow()->dialog());
    for (int i = 0; i < MainWindow::kViewCount; ++i) {
        if (View* view = app.mainWindow()->view(i)) dialogs.push_back(&view->dialog());
    }
    return dialogs;
}

Json dialogsSnapshot(Application& app) {
    Json dialogs = Json::array();
    for (const Dialog* dialog : pageDialogs(app)) dialogs.push_back(dialogJson(*dialog, &app));
    return dialogs;
}

// The shape of the action is checked before the dialog is touched, so an action answered with -1
// has changed nothing. An unknown resource number or action name also gives -1; other results come
// from the dialog, apart from the row selection, which combines several calls.
int applyAction(Application& app, const Json& action) {
    if (!action.is_object()) return -1;
    // Leaves `out` as it was on failure. Only JSON integers pass: "5" and 5.0 are both refused.
    auto number = [&action](const char* key, int& out) {
        auto it = action.find(key);
        if (it == action.end() || !it->is_number_integer()) return false;
        out = it->get<int>();
        return true;
    };
    int resource = 0, id = 0;
    if (!number("dialog", resource) || !number("id", id)) return -1;
    auto kind = action.find("action");
    if (kind == action.end() || !kind->is_string()) return -1;
    Dialog* dialog = dialogByResource(app, resource);
    if (!dialog) return -1;
    const std::string what = kind->get<std::string>();
    int index = 0;
    if (what == "type") {
        auto text = action.find("text");
        if (text == action.end() || !text->is_string()) return -1;
        return dialog->userType(id, text->get<std::string>());
    }
    if (what == "click") return dialog->userClick(id);
    if (what == "return") return dialog->userPressReturn(id);
    if (what == "select") return number("index", index) ? dialog->userSelect(id, index) : -1;
    if (what == "doubleClick")
        return number("index", index) ? dialog->userDoubleClick(id, index) : -1;
    if (what == "header") return number("index", index) ? dialog->userClickHeader(id, index) : -1;
    if (what == "rows") {
        auto rows = action.find("rows");
        if (rows == action.end() || !rows->is_array()) return -1;
        ListViewTable* table = dialog->table(id);
        // The action is well formed but this control has no table, so it counts as refused (1) and
        // not as malformed (-1).
        if (!table) return 1;
        // The set folds duplicate rows together. Entries that are not integers are skipped, and a
        // row number outside the table is never reached by the loop below, so neither makes the
        // action fail.
        std::set<int> chosen;
        for (const Json& row : *rows) {
            if (row.is_number_integer()) chosen.insert(row.get<int>());
        }
        int result = 0;
        // Only rows whose state differs are passed to the dialog: with rows 1 and 2 selected and
        // [2, 5] wanted, row 1 is cleared, row 5 is set and row 2 is left alone. A refusal does
        // not stop the loop; the results are joined with OR, so one nonzero result makes the whole
        // nonzero.
        for (int r = 0; r < table->rowCount(); ++r) {
            bool want = chosen.count(r) != 0;
            if (table->isRowSelected(r) != want) result |= dialog->userSetRowSelected(id, r, want);
        }
        return result;
    }
    return -1;
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tessorin::web
