#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tessorin {

class Dialog;

// The directory chooser's texts.
inline constexpr const char* kChooserCaption = "Choose directory";
inline constexpr const char* kChooserPrompt = "Select a directory:";

// What the desktop supplies to the views, as one small interface. The views call it on the
// user-interface thread; it is not owned by the Servent and must outlive it.
class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // Shows a directory chooser owned by `owner`, captioned kChooserCaption, with the prompt
    // kChooserPrompt, offering file-system directories only and preselecting `preselected`
    // when it is not empty. Returns the chosen directory as a full path, or nothing when the
    // user cancels.
    virtual std::optional<std::string> chooseDirectory(const Dialog& owner,
                                                       const std::string& preselected) = 0;
    // Opens the file with the user's default application for its type (a playlist: the
    // media player) without waiting for it. 0 when it was handed over, -1 when not.
    virtual int openWithDefaultApplication(const std::string& path) = 0;
    // The usable width in pixels of list view `control` of dialog `resource`: its client
    // area's width less 7 pixels. Column widths are stored relative to it.
    virtual int listUsableWidth(int resource, int control) = 0;
    // Whether the desktop has a notification area; without one, minimising keeps the main
    // window on screen, since nothing could bring it back.
    virtual bool hasNotificationArea() = 0;
};

// The front end of a servent without a display: the chooser cancels, nothing is opened (the
// requests are recorded), every list is 1000 pixels wide, and there is no notification area.
class HeadlessFrontEnd : public FrontEnd {
  public:
    static constexpr int kListUsableWidth = 1000;

    std::optional<std::string> chooseDirectory(const Dialog& owner,
                                               const std::string& preselected) override;
    int openWithDefaultApplication(const std::string& path) override;
    int listUsableWidth(int resource, int control) override;
    bool hasNotificationArea() override;

    // The paths that were asked to be opened, oldest first.
    const std::vector<std::string>& openRequests() const { return openRequests_; }

  private:
    std::vector<std::string> openRequests_;
};

}  // namespace tessorin
