#pragma once
#include <QGroupBox>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qt/DialogLayout.h"
#include "qt/DialogUnits.h"
#include "ui/Dialog.h"

class QListWidget;
class QListWidgetItem;
class QTreeView;

namespace tessorin {

class ListViewModel;
class QtFrontEnd;

// Whether a palette is a dark one (a dark desktop theme): its window colour is dark.
bool isDarkPalette(const QPalette& colours);
// A dark palette as dark desktop themes give, for trying the window in one.
QPalette darkPalette();

// A group box drawn with its caption on the frame's top line, the line at half the caption's
// height, as dialogs have them; the controls inside keep clear of the lines.
class FrameBox : public QGroupBox {
  public:
    explicit FrameBox(const QString& title, QWidget* parent = nullptr);
    // The frame's outer rectangle and the caption's place, in the box's coordinates.
    QRect frameRect() const;
    QRect captionRect() const;
    // The lines of the frame as thin rectangles (top, bottom, left, right), gaps left out:
    // what no control inside may cover.
    std::vector<QRect> frameLines() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Draws one core Dialog: a Qt widget per control of its template, at its place, with its
// styles, showing the Dialog's state (and the TextFields and ListViewTables bound to it) and
// redrawn through their observers. What the user does goes in through the Dialog's user...()
// calls; the widget keeps no behaviour of its own.
//
// A child dialog (a view) places and shows itself as the Dialog says; for a top-level dialog
// the owner handles the window through `onWindowChanged`. The Dialog must outlive the widget
// unless it is destroyed first: once it reports its destruction the widget lets go of it,
// its fields and its tables, and touches none of them again. User-interface thread only.
class DialogWidget : public QWidget {
  public:
    // `frontEnd` may be null; when given, it learns which widget owns the dialog (for the
    // directory chooser's parent) and must outlive this widget.
    // `font`: the font to draw with; the template's font as the desktop has it when null.
    DialogWidget(Dialog& dialog, QtFrontEnd* frontEnd, QWidget* parent = nullptr,
                 const QFont* font = nullptr);
    ~DialogWidget() override;
    DialogWidget(const DialogWidget&) = delete;
    DialogWidget& operator=(const DialogWidget&) = delete;

    // The dialog drawn, or null once it has been destroyed.
    Dialog* dialog() const { return dialog_; }
    const DialogUnits& units() const { return units_; }
    const DialogGeometry& geometry() const { return geometry_; }
    // The template's size at the dialog's font: the least the widget is drawn with.
    QSize baseSize() const { return geometry_.baseSize(); }
    // The widget of the template's control at `index` (template order), or null.
    QWidget* controlWidget(size_t index) const;
    // The widget of the control with `id`, or null.
    QWidget* widgetFor(int id) const;
    size_t controlCount() const { return controls_.size(); }

    // Shows every control's state again.
    void showAll();

    // For a top-level dialog: called when the Dialog is shown, hidden, moved or re-captioned.
    std::function<void()> onWindowChanged;
    // What a label shows for the core's text of control `id`, when it shows more than the
    // text (the search status with its count); `fromCore` tells a write by the core from a
    // redraw.
    using TextDecorator = std::function<QString(const QString& text, bool fromCore)>;
    void setTextDecorator(int id, TextDecorator decorator);
    // Draws control `id` again (a decorated label whose extra part changes with time).
    void redraw(int id);
    // A double click on a row of list view `id`: true when it was taken here, before the
    // Dialog hears of it.
    std::function<bool(int id, int row)> onListDoubleClick;
    // A right click (or the menu key) on list view `id` at `globalPos`.
    std::function<void(int id, QPoint globalPos)> onListContextMenu;
    // Whether the label or check box at `index` (template order) shows its text cut with an
    // ellipsis, having found no room to draw it whole.
    bool textCut(size_t index) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Control {
        const ControlTemplate* layout = nullptr;
        QWidget* widget = nullptr;
        ListViewModel* model = nullptr;  // list views
        QString fullText;                // labels and check boxes: the text before any cut
        bool cut = false;                // drawn with an ellipsis
        int clientWidth = 0;             // list views: the width the columns were set for
        bool selectionPending = false;   // list views: the table's selection changed meanwhile
    };

    void build();
    QWidget* makeWidget(Control& control);
    void makeListView(Control& control, QTreeView* view);
    void showControl(Control& control);
    // A list box's selection; its entries are kept equal to the Dialog's by listChanged(),
    // and written whole only when their number differs (the widget's first drawing).
    void showListBox(Control& control);
    // Writes every entry of a list box again, in place where it can, so that the scroll
    // position holds.
    void rewriteListBox(Control& control);
    // A drop-down list's entries and its choice, as the Dialog holds them.
    void showComboBox(Control& control);
    // An entry of `list`: one line of its font for `text`.
    static QListWidgetItem* listEntry(const QListWidget& list, const std::string& text);
    void showRowSelection(Control& control);
    void showColumnWidths(Control& control);
    void showWindow();
    // Passes one user action on `control` in. Everything the procedure changes is reported and
    // redrawn as it happens; afterwards the control itself is drawn again, since it may have
    // refused the action, and the selections the action changed are shown.
    template <typename Action>
    void passIn(Control& control, Action action);
    // The table of a list view reports a new selection: shown now, or after the user action
    // that is being passed in (Qt's own selection must not change under its handler).
    void selectionChanged(Control& control);
    void release();
    Control* find(int id);
    // Places every control for the widget's present size, then fits the texts.
    void relayout();
    // Widens a label or check box into the free room beside it, as far as its text needs and
    // its frame and neighbours allow; cuts the text with an ellipsis only when that is not
    // enough.
    void fitText(Control& control);
    void setShownText(Control& control, const QString& text);

    // What the Dialog reports.
    void controlChanged(int id);
    // One change of a list box's entries, applied to its widget alone: the entry inserted or
    // removed at its index, every entry on a Reset.
    void listChanged(int id, const TextListChange& change);
    void destroyed();

    Dialog* dialog_;
    QtFrontEnd* frontEnd_;
    QFont font_;
    DialogUnits units_;
    DialogGeometry geometry_;
    std::vector<Control> controls_;
    std::map<int, TextDecorator> decorators_;
    // Set while the widget writes to its own Qt widgets, so that their signals are not taken
    // for the user's actions.
    int showing_ = 0;
    // Set while a user action is passed in.
    int passing_ = 0;
    // Set while the core's report of a control redraws it.
    bool fieldWritten_ = false;
    // The Dialog's four reports; ended when the widget lets go of the Dialog.
    std::vector<Subscription> subscriptions_;
};

}  // namespace tessorin
