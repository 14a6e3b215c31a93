#pragma once
#include <QAbstractTableModel>
#include <functional>

#include "model/ListViewTable.h"

namespace tessorin {

// Shows a ListViewTable's columns and rows to a Qt view, reading every cell from the table
// itself (nothing is copied), and follows the table's changes through its observer. Owns
// nothing; the table must outlive the model or be released with detach() first.
// User-interface thread only.
class ListViewModel : public QAbstractTableModel, public ListViewObserver {
  public:
    explicit ListViewModel(ListViewTable& table, QObject* parent = nullptr);
    ~ListViewModel() override;

    // Stops observing the table; the model is empty from then on.
    void detach();
    ListViewTable* table() const { return table_; }
    // Called after every change of the rows' order or number, so that the view can show the
    // table's selection again; and after a new column, to give it its width.
    std::function<void()> onRowsRebuilt;
    std::function<void(int column)> onColumnAdded;
    // Every change of the rows as the table reports it, after the model has followed it.
    enum class Change { Inserted, Deleted, Reset, CellChanged };
    std::function<void(Change change, int row, int column)> onTableChange;
    // Further roles of a cell (tooltips) from whoever knows more of its row than its text.
    std::function<QVariant(int row, int column, int role)> extraData;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // ListViewObserver.
    void columnAdded(int column) override;
    void rowInserted(int row) override;
    void rowDeleted(int row) override;
    void allRowsDeleted() override;
    void cellChanged(int row, int column) override;
    void rowsReordered() override;

  private:
    // Starts over from the table's present rows and columns.
    void rebuild();

    ListViewTable* table_;
    // The counts the view was last told of; the table has changed already when it reports.
    int rows_ = 0;
    int columns_ = 0;
};

}  // namespace tessorin
