/*
 * Painting asks barPercent() first, and its answer alone decides between the base class's text
 * cell and a bar laid over an empty item background.
 */
#include "qt/TransferDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>

namespace tessorin {

std::optional<int> ProgressDelegate::barPercent(int row) const {
    std::optional<TransferProgress> progress = progressOf_ ? progressOf_(row) : std::nullopt;
    // Without an announced size there is no part to show: the text alone.
    if (!progress || !progress->percent) return std::nullopt;
    // Keeps the value within the bar's fixed range: 104 gives 100, -3 gives 0.
    return std::clamp(*progress->percent, 0, 100);
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    std::optional<int> percent = barPercent(index.row());
    if (!percent) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's selection shows behind the bar.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The bar draws the text itself; left here, it would be painted a second time underneath.
    background.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    QStyleOptionProgressBar bar;
    // Fills in the widget's own rectangle, state and font metrics, so the cell's values must be
    // set after it.
    bar.initFrom(option.widget);
    // The one-pixel margin leaves the selection visible around the bar: a 100x20 cell gets a 98x18
    // bar.
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = *percent;
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.fontMetrics = option.fontMetrics;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

}  // namespace tessorin
