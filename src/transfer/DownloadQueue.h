#pragma once
#include <string>
#include <vector>

#include "model/ListViewTable.h"
#include "transfer/QueueItem.h"

namespace tessorin {

// The download queue: the items waiting to start, in order, and the table that shows them.
// Every change goes through here and is written into the table at once, so the table always
// equals the items. User-interface thread only.
class DownloadQueue {
  public:
    DownloadQueue() = default;
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const QueueItem& at(size_t index) const { return items_[index]; }
    const QueueItem& front() const { return items_.front(); }
    const std::vector<QueueItem>& items() const { return items_; }

    // Appends the item and its row.
    void append(QueueItem item);
    // Takes the first item out, with its row.
    QueueItem takeFront();
    // Removes the item at `index` and its row; nothing outside the queue.
    void remove(size_t index);
    void clear();

    // The table that shows the records. Only the view that binds it uses the writable one,
    // for the user's selection; rows and cells are written here alone.
    const ListViewTable& table() const { return table_; }
    ListViewTable& viewTable() { return table_; }

  private:
    ListViewTable table_;
    std::vector<QueueItem> items_;
};

}  // namespace tessorin
