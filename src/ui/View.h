#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "servent/SettingsTable.h"
#include "ui/Dialog.h"

namespace tessorin {

class Settings;
class ListTables;
class ListViewTable;
class MainWindow;
struct QueueItem;

// One column of a view's list: its header and the setting that keeps its width (with the
// width it has on a first start).
struct ListColumn {
    const char* title;
    ColumnWidthSetting width;
    // What the column counts or holds, shown as the header's tooltip; empty for none.
    const char* toolTip = "";
};

// One of the six views: a child dialog of the main window, created hidden when the main
// window is created and destroyed with it. The view is its dialog's procedure. Owned by the
// MainWindow; user-interface thread only.
class View : public DialogProcedure {
  public:
    View(Settings& settings, MainWindow& mainWindow, int resource);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Dialog& dialog() { return dialog_; }
    const Dialog& dialog() const { return dialog_; }
    // Runs the view's initialisation (its dialog stays hidden). Once only.
    void create();
    // Runs the view's destruction (what it stores of itself). Once only.
    void destroy();

  protected:
    // Ties list view `id` to its rows and gives the rows the list's usable width, so that the
    // columns added next get their widths from their settings.
    void prepareList(int id, ListViewTable& table);
    // Adds the columns with the widths their settings give (or their defaults).
    void addColumns(ListViewTable& table, std::span<const ListColumn> columns);
    // Stores the columns' present widths under their settings.
    void storeColumnWidths(const ListViewTable& table, std::span<const ListColumn> columns);

    // Where the columns' widths are kept.
    Settings& settings_;
    MainWindow& mainWindow_;
    // The tables of the servent's lists (the main window's).
    ListTables& tables_;
    Dialog dialog_;
};

}  // namespace tessorin
