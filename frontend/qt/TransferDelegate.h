#pragma once
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

#include "transfer/TransferProgress.h"

namespace tessorin {

// Draws a Status cell of a running transfer as a progress bar with the cell's text on it;
// any other cell as usual. Which rows run, and how far, comes from the list's records
// through `progressOf` (a row's index is its record's), never from the cell's text.
class ProgressDelegate : public QStyledItemDelegate {
  public:
    using ProgressOf = std::function<std::optional<TransferProgress>(int row)>;
    ProgressDelegate(ProgressOf progressOf, QObject* parent)
        : QStyledItemDelegate(parent), progressOf_(std::move(progressOf)) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The part of the bar filled for a row, 0 to 100; none for a row drawn as text.
    std::optional<int> barPercent(int row) const;

  private:
    ProgressOf progressOf_;
};

}  // namespace tessorin
