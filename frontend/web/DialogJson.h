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
// One dialog as dialogsSnapshot() gives it.
Json dialogJson(const Dialog& dialog);
// One list view's columns and rows.
Json tableJson(const ListViewTable& table);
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
