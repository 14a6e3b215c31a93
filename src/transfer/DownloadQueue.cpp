#include "transfer/DownloadQueue.h"

#include "model/Columns.h"

namespace tessorin {

void DownloadQueue::append(QueueItem item) {
    int row = table_.insertRow(table_.rowCount(), item.fileName, 0);
    table_.setCellText(row, queue_columns::kSize, item.sizeText);
    table_.setCellText(row, queue_columns::kLocation, item.location);
    items_.push_back(std::move(item));
}

QueueItem DownloadQueue::takeFront() {
    QueueItem item = std::move(items_.front());
    items_.erase(items_.begin());
    if (table_.rowCount() > 0) table_.deleteRow(0);
    return item;
}

void DownloadQueue::remove(size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    table_.deleteRow(static_cast<int>(index));
}

void DownloadQueue::clear() {
    items_.clear();
    table_.deleteAllRows();
}

}  // namespace tessorin
