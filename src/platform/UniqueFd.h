#pragma once
#include <unistd.h>

#include <utility>

namespace tessorin {

// Owns one file descriptor and closes it when it goes: on destruction, on reset() and when
// another is moved in. Moving hands the descriptor on; release() gives it up unclosed.
// -1 means none. Any thread, but one owner at a time.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Closes the descriptor held (if any) and holds `fd` instead. The result of close() is
    // the owner's only if it asks for it with closeNow().
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) ::close(fd_);
        fd_ = fd;
    }
    // The descriptor, no longer owned: the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports close()'s result: 0, or -1 with errno set (a write that the
    // system could only fail at close, such as on a full or remote file system). 0 for none.
    int closeNow() {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

}  // namespace tessorin
