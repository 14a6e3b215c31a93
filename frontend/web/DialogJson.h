#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessorin {
class Application;
class Dialog;
class ListViewTable;
}  // namespace tessorin

namespace tessorin::web {

using Json = nlohmann::json;

// Every dialog of the main window (101) and its six views as data for the page: the template
// (controls with kind, caption, place and size in dialog units, styles) and the live state
// (texts, checks, enabled flags, list entries and selection, list view columns and rows,
// visibility and position). The page draws from this alone.
Json dialogsSnapshot(Application& app);
// The dialogs the page draws, in that order: the main window, then its six views; empty once
// the main window is gone.
std::vector<Dialog*> pageDialogs(Application& app);
// One dialog as dialogsSnapshot() gives it; with `app`, the rows of its lists carry their
// records' typed values (rowValues). Without `withRows` its lists carry their columns, sort
// and `rowCount` but no rows (the page takes those from the delta feed).
Json dialogJson(const Dialog& dialog, const Application* app = nullptr, bool withRows = true);
// One list view's columns (title, width in pixels, `share`: the part of the list's width,
// 0 to 1) and rows (cells, selected flag and, with `app`, the typed values); without
// `withRows`, `rowCount` instead of the rows.
Json tableJson(const ListViewTable& table, const Application* app = nullptr, bool withRows = true);
// What a row shows as numbers, from its record, so the page never reads a cell's text: for
// the downloads and uploads lists {"progress": {"column" (the Status column), "percent",
// "bytesPerSecond", "doneBytes", "totalBytes", "secondsLeft"}} while the transfer runs
// (percent and secondsLeft null when unknown) and "path", the local file, once one was
// chosen; for the downloads, queue and results "sizeBytes"; and "tips", the tooltips by
// column number ("1": "8,315,904 bytes (8.3 MB)"). Null for a row without any.
Json rowValues(const Application& app, const ListViewTable& table, int row);
// The dialog with the template resource number, or null.
Dialog* dialogByResource(Application& app, int resource);

// Runs one user action through the Dialog's user calls, as a desktop front end passes it in:
// {"dialog":104,"action":"type","id":1007,"text":"..."}; actions are type, click, select,
// rows (the selected rows of a list view), doubleClick, header and return. Returns the
// Dialog's result (0 taken, 1 refused), or -1 for a malformed action.
int applyAction(Application& app, const Json& action);

// Texts as JSON: bytes that are not UTF-8 become U+FFFD rather than failing.
std::string dump(const Json& value);

}  // namespace tessorin::web
