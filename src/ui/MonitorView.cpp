#include "ui/MonitorView.h"

#include <optional>

#include "servent/Servent.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"

namespace tessorin {

MonitorView::MonitorView(Servent& app, MainWindow& mainWindow)
    : View(app, mainWindow, kMonitorViewDialog) {}

void MonitorView::initDialog(Dialog& dialog) {
    app_.monitorEnabled = app_.config->getInt("searchmon", 0) != 0;
    dialog.setChecked(ids::kMonEnable, app_.monitorEnabled);
    // Showing the limit runs the field's handler, which stores it.
    app_.monitorLimit = app_.config->getInt("searchmon_num", 32);
    dialog.setUnsigned(ids::kMonLimit, static_cast<uint32_t>(app_.monitorLimit));
    // The list shows the searches the local handler keeps in the Servent.
    std::deque<std::string>& searches = app_.monitorList;
    dialog.bindItems(ids::kMonList, ListSource{[&searches] { return searches.size(); },
                                               [&searches](size_t i) { return searches[i]; }});
}

void MonitorView::destroyDialog(Dialog&) {}

bool MonitorView::command(Dialog& dialog, int id, Notification code, int) {
    switch (id) {
        case ids::kMonEnable:
            if (code != Notification::Click) return false;
            // The list is left as it is: turned off it freezes, turned on it goes on.
            app_.monitorEnabled = dialog.checked(ids::kMonEnable);
            app_.config->setInt("searchmon", app_.monitorEnabled ? 1 : 0);
            return true;
        case ids::kMonLimit:
            // Every notification of the field; nothing is trimmed until the next search passes.
            if (std::optional<uint32_t> n = dialog.unsignedValue(ids::kMonLimit)) {
                app_.monitorLimit = static_cast<int32_t>(*n);
                app_.config->setInt("searchmon_num", app_.monitorLimit);
            }
            return true;
        case ids::kMonList: {
            if (code != Notification::DoubleClick) return false;
            int selected = dialog.selectedItem(ids::kMonList);
            if (selected < 0) return true;
            std::string text = dialog.itemText(ids::kMonList, static_cast<size_t>(selected));
            Dialog& search = mainWindow_.searchView().dialog();
            search.setText(ids::kSearchQuery, text);
            search.sendCommand(ids::kSearchButton, Notification::Click);
            mainWindow_.switchToView(MainWindow::kSearchView);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tessorin
