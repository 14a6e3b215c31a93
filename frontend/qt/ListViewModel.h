#pragma once
#include <QAbstractTableModel>
#include <functional>

#include "ui/ListViewTable.h"

namespace tessorin {

// Shows a ListViewTable's columns and rows to a Qt view, reading every cell from the table
// itself (nothing is copied), and follows the table's changes through its subscription. Owns
// nothing; the table must outlive the model or be released with detach() first.
// User-interface thread only.
class ListViewModel : public QAbstractTableModel {
  public:
    explicit ListViewModel(ListViewTable& table, QObject* parent = nullptr);
    ~ListViewModel() override;

    // Stops observing the table; the model is empty from then on.
    void detach();
    ListViewTable* table() const { return table_; }
    // Called after every change of the rows' order or number, so that the view can show the
    // table's selection again; after a change of a row's selected flag; and after a new
    // column or a changed width or order, to show the widths and the sort indicator.
    std::function<void()> onRowsRebuilt;
    std::function<void()> onSelectionChanged;
    std::function<void(int column)> onColumnsChanged;
    // Every change of the rows as the table reports it, after the model has followed it.
    enum class Change { Inserted, Deleted, Reset, CellChanged, TagChanged };
    std::function<void(Change change, int row, int column)> onTableChange;
    // Further roles of a cell (tooltips) from whoever knows more of its row than its text.
    std::function<QVariant(int row, int column, int role)> extraData;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    void follow(const TableChange& change);
    void columnAdded(int column);
    void rowInserted(int row);
    void rowDeleted(int row);
    void cellChanged(int row, int column);
    void rowsReordered();
    void tagChanged(int row);

    // Starts over from the table's present rows and columns.
    void rebuild();

    ListViewTable* table_;
    // The counts the view was last told of; the table has changed already when it reports.
    int rows_ = 0;
    int columns_ = 0;
    Subscription subscription_;
};

}  // namespace tessorin
