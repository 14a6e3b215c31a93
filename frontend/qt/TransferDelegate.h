#pragma once
#include <QString>
#include <QStyledItemDelegate>
#include <cstdint>
#include <optional>

namespace tessorin {

// A transfer's progress as the core writes it into a Status cell: "52% (205.1k/s)".
struct ProgressText {
    int percent = 0;
    int64_t bytesPerSecond = 0;  // the rate, from its tenths of kilobytes
};
// The progress in a Status cell's text, or nothing for any other text (a final status, a
// percentage beyond 100 that stands for an unknown size).
std::optional<ProgressText> parseProgress(const QString& cell);

// "1,234,567 bytes (1.2 MB)" for a cell holding a size in bytes, or empty for any other text.
QString sizeToolTip(const QString& cell);
// The rate and the time left for a running transfer with `done` of `total` bytes, or empty.
QString progressToolTip(const QString& cell, int64_t done, int64_t total);
// A duration in words: "45 s", "3 min 05 s", "2 h 10 min".
QString durationText(int64_t seconds);

// Draws a Status cell holding a progress text as a progress bar with that text on it; any
// other cell as usual. The cell's text is drawn exactly as the core wrote it.
class ProgressDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace tessorin
