/*
 * Reads progress, sizes and durations out of table cell text and turns them into tool tips and a
 * painted bar. parseProgress() is the gate for both the bar and progressToolTip(): text that does
 * not match its exact form yields nothing, and the callers then paint the plain cell or return an
 * empty tip. The tips build on unitText() and durationText() for their wording. Apart from the
 * compiled patterns, nothing is kept between calls.
 */
#include "qt/TransferDelegate.h"

#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionProgressBar>

namespace tessorin {

std::optional<ProgressText> parseProgress(const QString& cell) {
    // The digit limits keep the conversions below from overflowing: twelve digits times 1000 still
    // fits in 64 bits.
    static const QRegularExpression kProgress(
        QStringLiteral("^(\\d{1,3})% \\((\\d{1,12})\\.(\\d)k/s\\)$"));
    QRegularExpressionMatch match = kProgress.match(cell);
    if (!match.hasMatch()) return std::nullopt;
    ProgressText progress;
    progress.percent = match.captured(1).toInt();
    if (progress.percent > 100) return std::nullopt;
    // Whole kilobytes and the tenth are converted apart, so no rounding occurs: "205.1k/s" gives
    // 205 * 1000 + 1 * 100 = 205100.
    progress.bytesPerSecond =
        match.captured(2).toLongLong() * 1000 + match.captured(3).toLongLong() * 100;
    return progress;
}

namespace {

QString grouped(int64_t n) {
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(n));
}

QString unitText(int64_t bytes) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // Stopping at index 3 keeps the lookup inside kUnits, so 2 * 10^15 bytes reads "2000.0 TB".
    // 8315904 is divided twice and reads "8.3 MB".
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    if (unit < 0) return QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

}  // namespace

QString sizeToolTip(const QString& cell) {
    // Eighteen digits fit in a signed 64-bit number, so toLongLong() cannot fail on matched text.
    static const QRegularExpression kDigits(QStringLiteral("^\\d{1,18}$"));
    if (!kDigits.match(cell).hasMatch()) return {};
    int64_t bytes = cell.toLongLong();
    QString text = QStringLiteral("%1 bytes").arg(grouped(bytes));
    if (bytes >= 1000) text += QStringLiteral(" (%1)").arg(unitText(bytes));
    return text;
}

QString durationText(int64_t seconds) {
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
    return QStringLiteral("%1 h %2 min")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QChar('0'));
}

QString progressToolTip(const QString& cell, int64_t done, int64_t total) {
    std::optional<ProgressText> progress = parseProgress(cell);
    if (!progress) return {};
    QString text = QStringLiteral("%1/s").arg(unitText(progress->bytesPerSecond));
    // With an unknown total, or counts that contradict each other, the tip keeps only the rate.
    if (total > 0 && done >= 0 && done <= total) {
        text += QStringLiteral(", %1 of %2").arg(unitText(done), unitText(total));
        if (progress->bytesPerSecond > 0) {
            // Rounds up, so unfinished transfers show at least one second: 1000 bytes left at 300
            // per second gives (1000 + 299) / 300 = 4.
            int64_t left = (total - done + progress->bytesPerSecond - 1) / progress->bytesPerSecond;
            text += QStringLiteral(", %1 left").arg(durationText(left));
        } else {
            text += QStringLiteral(", stalled");
        }
    }
    return text;
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const QString cell = index.data(Qt::DisplayRole).toString();
    std::optional<ProgressText> progress = parseProgress(cell);
    if (!progress) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's selection shows behind the bar.
    QStyleOptionViewItem background = option;
    // This call fills in the cell's text, so the text is cleared after it; otherwise it would be
    // drawn under the bar as well.
    initStyleOption(&background, index);
    background.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    QStyleOptionProgressBar bar;
    // initFrom() sets the rectangle, state and font metrics from the whole widget, so the cell's
    // own values must be assigned after it.
    bar.initFrom(option.widget);
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress->percent;
    bar.text = cell;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.fontMetrics = option.fontMetrics;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

}  // namespace tessorin
