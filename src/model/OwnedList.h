#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace tessorin {

// An ordered list of owned objects, as the servent's process-wide lists are: entries are
// appended at the end, a removal closes the gap and keeps the order of the rest, and storage
// grows and shrinks in steps of 32 entries.
template <typename T>
class OwnedList {
  public:
    static constexpr size_t kStep = 32;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    size_t capacity() const { return capacity_; }
    T* at(size_t index) const { return items_[index].get(); }
    T* operator[](size_t index) const { return items_[index].get(); }

    // Position of the object, or -1.
    long indexOf(const T* item) const {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].get() == item) return static_cast<long>(i);
        }
        return -1;
    }

    T* append(std::unique_ptr<T> item) {
        if (items_.size() == capacity_) {
            capacity_ += kStep;
            items_.reserve(capacity_);
        }
        items_.push_back(std::move(item));
        return items_.back().get();
    }

    // Takes the entry out of the list without destroying it; the caller owns it now.
    std::unique_ptr<T> release(size_t index) {
        std::unique_ptr<T> item = std::move(items_[index]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        shrinkIfStep();
        return item;
    }

    // Removes and destroys the entry.
    void erase(size_t index) { release(index).reset(); }

    // Destroys every entry, first to last.
    void clear() {
        while (!items_.empty()) erase(0);
    }

  private:
    void shrinkIfStep() {
        if (!items_.empty() && items_.size() % kStep == 0 && items_.size() < capacity_) {
            capacity_ = items_.size();
            items_.shrink_to_fit();
        }
    }

    std::vector<std::unique_ptr<T>> items_;
    size_t capacity_ = 0;
};

}  // namespace tessorin
