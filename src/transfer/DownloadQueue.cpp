/*
 * Puts items at either end of the queue and takes them out by position.
 */
#include "transfer/DownloadQueue.h"

namespace tessorin {

void DownloadQueue::append(QueueItem item) {
    insert(RecordList::size(), std::move(item));
}

void DownloadQueue::insertFront(QueueItem item) {
    insert(0, std::move(item));
}

// The queue must not be empty: row 0 is read unchecked.
QueueItem DownloadQueue::takeFront() {
    QueueItem item = std::move(edit(0));
    RecordList::remove(0);
    return item;
}

void DownloadQueue::remove(size_t index) {
    if (index >= size()) return;
    RecordList::remove(static_cast<int>(index));
}

}  // namespace tessorin
