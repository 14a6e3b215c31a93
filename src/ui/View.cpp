/*
 * Shared base of the views: it builds the dialog from its template, forwards creation and
 * destruction to it, and carries column widths from the settings to a list and back.
 */
#include "ui/View.h"

#include "servent/Settings.h"
#include "ui/FrontEnd.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"

namespace tessorin {

// The resource must have a dialog template, since the lookup's result is dereferenced at once.
View::View(Settings& settings, MainWindow& mainWindow, int resource)
    : settings_(settings),
      mainWindow_(mainWindow),
      tables_(mainWindow.tables()),
      dialog_(*findDialogTemplate(resource), *this) {}

View::~View() = default;

void View::create() {
    dialog_.initialise();
}

void View::destroy() {
    dialog_.destroy();
}

void View::prepareList(int id, ListViewTable& table) {
    dialog_.bindTable(id, table);
    int usable = mainWindow_.frontEnd().listUsableWidth(dialog_.layout().resource, id);
    table.setClientWidth(usable + 7);
}

void View::addColumns(ListViewTable& table, std::span<const ListColumn> columns) {
    for (const ListColumn& column : columns) {
        table.addColumn(column.title, settings_.get(column.width), column.toolTip);
    }
}

void View::storeColumnWidths(const ListViewTable& table, std::span<const ListColumn> columns) {
    // Widths are matched by position, so the columns must come in the order they were added.
    for (size_t i = 0; i < columns.size(); ++i) {
        settings_.set(columns[i].width, table.columnWidthSetting(static_cast<int>(i)));
    }
}

}  // namespace tessorin
