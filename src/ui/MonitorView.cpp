#include "ui/MonitorView.h"

#include <optional>

#include "model/TextList.h"
#include "servent/Settings.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"

namespace tessorin {

MonitorView::MonitorView(Settings& settings, TextList& searches, MainWindow& mainWindow)
    : View(settings, mainWindow, kMonitorViewDialog), searches_(searches) {}

void MonitorView::initDialog(Dialog& dialog) {
    dialog.setChecked(ids::kMonEnable, settings_.load(setting::MonitorSearches));
    showHint(dialog);
    // Showing the limit runs the field's handler, which stores it.
    dialog.setUnsigned(ids::kMonLimit,
                       static_cast<uint32_t>(settings_.load(setting::MonitorLimit)));
    // The list shows the searches the local handler keeps in the Servent.
    dialog.bindItems(ids::kMonList, searches_);
}

void MonitorView::destroyDialog(Dialog&) {}

void MonitorView::showHint(Dialog& dialog) {
    dialog.setText(ids::kMonHint, dialog.checked(ids::kMonEnable) ? kOnHint : kOffHint);
}

bool MonitorView::command(Dialog& dialog, int id, Notification code, int) {
    switch (id) {
        case ids::kMonEnable:
            if (code != Notification::Click) return false;
            // The list is left as it is: turned off it freezes, turned on it goes on.
            settings_.set(setting::MonitorSearches, dialog.checked(ids::kMonEnable));
            showHint(dialog);
            return true;
        case ids::kMonLimit:
            // Every notification of the field; nothing is trimmed until the next search passes.
            if (std::optional<uint32_t> n = dialog.unsignedValue(ids::kMonLimit))
                settings_.set(setting::MonitorLimit, static_cast<int32_t>(*n));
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
