#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "model/RecordList.h"
#include "transfer/QueueItem.h"

namespace tessorin {

// The download queue: the items waiting to start, in order. Every change goes through here
// and is reported after it (changed). User-interface thread only.
class DownloadQueue : private RecordList<QueueItem> {
  public:
    size_t size() const { return records().size(); }
    bool empty() const { return records().empty(); }
    const QueueItem& at(size_t index) const { return records()[index]; }
    const QueueItem& front() const { return records().front(); }
    const std::vector<QueueItem>& items() const { return records(); }

    // Appends the item.
    void append(QueueItem item);
    // Puts the item first, to start before those already waiting.
    void insertFront(QueueItem item);
    // Takes the first item out.
    QueueItem takeFront();
    // Removes the item at `index`; nothing outside the queue.
    void remove(size_t index);
    using RecordList::changed;
    using RecordList::clear;
};

}  // namespace tessorin
