#pragma once
#include <string>
#include <utility>

#include "model/Signal.h"

namespace tessorin {

// A text that a view shows (a label, a read-only edit, a status line), held without any
// toolkit. The core writes it; front ends and the dialogs showing it subscribe to changed().
// Setting a text raises the change notification even when it is unchanged, as an edit
// control does when filled. User-interface thread only.
class TextField {
  public:
    const std::string& text() const { return text_; }
    void setText(std::string text) {
        text_ = std::move(text);
        changed_.notify(text_);
    }
    // Raised after every setText, with the new text.
    const Signal<const std::string&>& changed() const { return changed_; }

  private:
    std::string text_;
    Signal<const std::string&> changed_;
};

}  // namespace tessorin
