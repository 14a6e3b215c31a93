/*
 * Feeds a Qt view from a table that lives outside Qt and turns the table's change reports into the
 * signals Qt expects of a model. A report enters through follow(), is checked against rows_ and
 * columns_, the counts Qt was last told, and becomes either a matching insert or remove or a full
 * rebuild(). After construction those two counts change between a begin and an end call, and the
 * callbacks run after the end call, so that a listener finds the model already in step. Cell text
 * is read from the table on demand.
 */
#include "qt/ListViewModel.h"

namespace tessorin {

ListViewModel::ListViewModel(ListViewTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(&table) {
    rows_ = table.rowCount();
    columns_ = table.columnCount();
    subscription_ =
        table.changed().subscribe([this](const TableChange& change) { follow(change); });
}

ListViewModel::~ListViewModel() {
    detach();
}

// Clearing table_ inside the reset makes data() and headerData() answer with empty values from
// then on. A second call returns at once, so the destructor may follow an explicit detach().
void ListViewModel::detach() {
    if (!table_) return;
    subscription_.reset();
    beginResetModel();
    table_ = nullptr;
    rows_ = 0;
    columns_ = 0;
    endResetModel();
}

int ListViewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ListViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant ListViewModel::data(const QModelIndex& index, int role) const {
    if (!table_ || !index.isValid()) return {};
    // Checked against the table and not rows_, since the table has already changed when it
    // reports: after one of 5 rows is deleted, Qt may still ask for row 4 while the table has 4
    // rows, and gets an empty value.
    if (index.row() >= table_->rowCount() || index.column() >= table_->columnCount()) return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(table_->cellText(index.row(), index.column()));
    if (extraData) return extraData(index.row(), index.column(), role);
    return {};
}

QVariant ListViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!table_ || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= table_->columnCount()) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(table_->columnTitle(section));
    if (role == Qt::ToolTipRole && !table_->columnToolTip(section).empty())
        return QString::fromUtf8(table_->columnToolTip(section));
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void ListViewModel::rebuild() {
    beginResetModel();
    rows_ = table_ ? table_->rowCount() : 0;
    columns_ = table_ ? table_->columnCount() : 0;
    endResetModel();
    if (onRowsRebuilt) onRowsRebuilt();
    if (onTableChange) onTableChange(Change::Reset, -1, -1);
}

void ListViewModel::follow(const TableChange& change) {
    switch (change.kind) {
        case TableChange::Kind::ColumnAdded:
            return columnAdded(change.column);
        case TableChange::Kind::ColumnResized:
            if (onColumnsChanged) onColumnsChanged(change.column);
            return;
        case TableChange::Kind::RowInserted:
            return rowInserted(change.row);
        case TableChange::Kind::RowDeleted:
            return rowDeleted(change.row);
        case TableChange::Kind::AllRowsDeleted:
            return rebuild();
        case TableChange::Kind::CellChanged:
            return cellChanged(change.row, change.column);
        case TableChange::Kind::RowsReordered:
            return rowsReordered();
        case TableChange::Kind::TagChanged:
            return tagChanged(change.row);
        case TableChange::Kind::SelectionChanged:
            if (table_ && onSelectionChanged) onSelectionChanged();
            return;
    }
}

void ListViewModel::columnAdded(int column) {
    if (!table_) return;
    // A column is announced as an insertion only when appended: with columns_ at 3, column 3 and a
    // table of 4 columns pass, while column 1 leads to a rebuild.
    if (column != columns_ || table_->columnCount() != columns_ + 1) {
        rebuild();
    } else {
        beginInsertColumns(QModelIndex(), column, column);
        ++columns_;
        endInsertColumns();
    }
    if (onColumnsChanged) onColumnsChanged(column);
}

void ListViewModel::rowInserted(int row) {
    if (!table_) return;
    // The table reports after the fact: anything but one row more at a place the view knows
    // means the view has fallen behind, and it starts over.
    if (row < 0 || row > rows_ || table_->rowCount() != rows_ + 1) return rebuild();
    beginInsertRows(QModelIndex(), row, row);
    ++rows_;
    endInsertRows();
    if (onRowsRebuilt) onRowsRebuilt();
    if (onTableChange) onTableChange(Change::Inserted, row, -1);
}

void ListViewModel::rowDeleted(int row) {
    if (!table_) return;
    // With rows_ at 5, rows 0 to 4 pass when the table now has 4. Had two rows gone before this
    // report, the table would have 3 and the rebuild takes over.
    if (row < 0 || row >= rows_ || table_->rowCount() != rows_ - 1) return rebuild();
    beginRemoveRows(QModelIndex(), row, row);
    --rows_;
    endRemoveRows();
    if (onRowsRebuilt) onRowsRebuilt();
    if (onTableChange) onTableChange(Change::Deleted, row, -1);
}

void ListViewModel::cellChanged(int row, int column) {
    if (!table_) return;
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
    if (onTableChange) onTableChange(Change::CellChanged, row, column);
}

void ListViewModel::rowsReordered() {
    if (!table_) return;
    // The counts stay the same, so a layout change is enough. No persistent index is moved here,
    // so a selection held by Qt stays on the old row numbers until onRowsRebuilt shows the table's
    // own.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
    if (onRowsRebuilt) onRowsRebuilt();
    if (onColumnsChanged) onColumnsChanged(-1);  // the sort indicator
    if (onTableChange) onTableChange(Change::Reset, -1, -1);
}

void ListViewModel::tagChanged(int row) {
    if (!table_) return;
    // Without columns there is no last cell to name: columns_ - 1 would be -1 and give an invalid
    // index.
    if (row < 0 || row >= rows_ || columns_ == 0) return;
    // What a row stands for decides its tooltips and what its menu offers.
    emit dataChanged(index(row, 0), index(row, columns_ - 1));
    if (onTableChange) onTableChange(Change::TagChanged, row, -1);
}

}  // namespace tessorin
