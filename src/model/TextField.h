#pragma once
#include <functional>
#include <string>
#include <utility>

namespace tessorin {

// A text that a view shows (a label, a read-only edit, a status line), held without any
// toolkit. The core writes it; a front end observes it and draws it. Setting a text raises
// the change notification even when it is unchanged, as an edit control does when filled.
class TextField {
  public:
    const std::string& text() const { return text_; }
    void setText(std::string text) {
        text_ = std::move(text);
        if (onChange_) onChange_(text_);
    }
    // One observer; a front end installs it when it draws the field. Replaces any earlier one.
    void setObserver(std::function<void(const std::string&)> onChange) {
        onChange_ = std::move(onChange);
    }

  private:
    std::string text_;
    std::function<void(const std::string&)> onChange_;
};

}  // namespace tessorin
