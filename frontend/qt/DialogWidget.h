#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "qt/DialogUnits.h"
#include "ui/Dialog.h"

class QTreeView;

namespace tessorin {

class ListViewModel;
class QtFrontEnd;

// Draws one core Dialog: a Qt widget per control of its template, at its place, with its
// styles, showing the Dialog's state (and the TextFields and ListViewTables bound to it) and
// redrawn through their observers. What the user does goes in through the Dialog's user...()
// calls; the widget keeps no behaviour of its own.
//
// A child dialog (a view) places and shows itself as the Dialog says; for a top-level dialog
// the owner handles the window through `onWindowChanged`. The Dialog must outlive the widget
// unless it is destroyed first: once it reports its destruction the widget lets go of it,
// its fields and its tables, and touches none of them again. User-interface thread only.
class DialogWidget : public QWidget, private DialogObserver {
  public:
    // `frontEnd` may be null; when given, it learns which widget owns the dialog (for the
    // directory chooser's parent) and must outlive this widget.
    DialogWidget(Dialog& dialog, QtFrontEnd* frontEnd, QWidget* parent = nullptr);
    ~DialogWidget() override;
    DialogWidget(const DialogWidget&) = delete;
    DialogWidget& operator=(const DialogWidget&) = delete;

    // The dialog drawn, or null once it has been destroyed.
    Dialog* dialog() const { return dialog_; }
    const DialogUnits& units() const { return units_; }
    // The widget of the template's control at `index` (template order), or null.
    QWidget* controlWidget(size_t index) const;
    // The widget of the control with `id`, or null.
    QWidget* widgetFor(int id) const;
    size_t controlCount() const { return controls_.size(); }

    // Reads again the list boxes that show a list owned elsewhere (the host catcher, the
    // monitor's searches), which change without telling anyone. Cheap when nothing changed.
    void refreshSources();
    // Shows every control's state again.
    void showAll();

    // For a top-level dialog: called when the Dialog is shown, hidden, moved or re-captioned.
    std::function<void()> onWindowChanged;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Control {
        const ControlTemplate* layout = nullptr;
        QWidget* widget = nullptr;
        ListViewModel* model = nullptr;  // list views
        std::vector<std::string> shown;  // list boxes: the entries on screen
        bool observesField = false;      // a TextField observer is installed
    };

    void build();
    QWidget* makeWidget(Control& control);
    void makeListView(Control& control, QTreeView* view);
    void showControl(Control& control);
    void showListBox(Control& control);
    void showRowSelection(Control& control);
    void showColumnWidths(Control& control);
    void showWindow();
    // After every user action: the control may have refused it, and the procedure may have
    // changed anything.
    void afterUserAction(Control& control);
    void release();
    Control* find(int id);

    // DialogObserver.
    void controlChanged(Dialog& dialog, int id) override;
    void windowChanged(Dialog& dialog) override;
    void destroyed(Dialog& dialog) override;

    Dialog* dialog_;
    QtFrontEnd* frontEnd_;
    DialogUnits units_;
    std::vector<Control> controls_;
    // Set while the widget writes to its own Qt widgets, so that their signals are not taken
    // for the user's actions.
    int showing_ = 0;
};

}  // namespace tessorin
