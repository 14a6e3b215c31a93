#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Signal.h"
#include "model/TextList.h"
#include "ui/DialogTemplate.h"

namespace tessorin {

class Dialog;
class ListViewTable;
class TextField;

// What a control tells its dialog: a control id together with one of these, as a front end
// passes the user's actions in and as code raises them.
enum class Notification : uint8_t {
    Click,            // a button was pressed; a check box has already changed its state
    Change,           // an edit's text changed, typed by the user or set by code
    DoubleClick,      // a list entry or row was double-clicked (argument: its index)
    SelectionChange,  // the user changed a list box's selection
    HeaderClick,      // a column header of a list view was clicked (argument: the column)
    ReturnKey,        // the Return key went down in an edit
};

// A dialog's behaviour: what happens at its creation, on each notification of one of its
// controls, and at its destruction. Called on the user-interface thread only.
class DialogProcedure {
  public:
    virtual ~DialogProcedure() = default;
    // The dialog's initialisation; every control exists already.
    virtual void initDialog(Dialog& dialog) = 0;
    // True when the procedure acted on the notification. A Return key left unhandled
    // presses the dialog's default button.
    virtual bool command(Dialog& dialog, int id, Notification code, int argument) = 0;
    // The dialog is being destroyed; its controls still hold their state.
    virtual void destroyDialog(Dialog& dialog) = 0;
};

// The state of one control. Texts are bytes; only a front end decodes them for display.
struct ControlState {
    const ControlTemplate* layout = nullptr;
    std::string text;                // the control's own text, unless `field` is bound
    TextField* field = nullptr;      // a shown field owned by the Servent; not owned
    ListViewTable* table = nullptr;  // the rows of a list view; not owned
    bool checked = false;            // check boxes
    bool enabled = true;
    std::vector<std::string> items;    // a list box's or drop-down's own entries, unless `source`
    const TextList* source = nullptr;  // a list box showing a list owned elsewhere; not owned
    int selectedItem = -1;             // list boxes, drop-downs: the selected entry, -1 none
    std::string selectedText;          // the text of that entry when it was selected
};

// A dialog built from its template, holding every control's state without any toolkit. The
// procedure is called for the notifications as the platform would call a dialog procedure:
// code that sets an edit's text raises that edit's Change just as typing does. User actions
// come in through the user...() calls. Every call of this class that reports whether it did
// something returns an int: 0 when it was done, 1 when it was not (a user action the control
// refuses: unknown, disabled, read-only, wrong kind, or no digits in a digits-only edit; a
// command nobody handled). User-interface thread only.
class Dialog {
  public:
    // Builds every control of the template in its initial state. Nothing is called yet.
    // `procedure` must outlive the dialog.
    Dialog(const DialogTemplate& layout, DialogProcedure& procedure);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the procedure's initialisation. Once only.
    void initialise();
    // Runs the procedure's destruction; afterwards the dialog raises nothing and refuses
    // every user action. Once only.
    void destroy();
    bool alive() const { return initialised_ && !destroyed_; }

    const DialogTemplate& layout() const { return layout_; }
    // The control's state, or null for an id the template does not have.
    const ControlState* control(int id) const;

    // --- What code does (as the platform's dialog and control messages do) ---

    // The control's text, cut to `maxLength` characters; a bound field's text for a bound
    // control; "" for an unknown id.
    std::string text(int id, size_t maxLength = 4095) const;
    // Replaces the text (a bound control writes its field). An edit raises Change even when
    // the text is unchanged.
    void setText(int id, const std::string& text);
    // Shows the number as an unsigned decimal (raises Change for an edit).
    void setUnsigned(int id, uint32_t value);
    // The text as an unsigned decimal that fits 32 bits: blanks around it allowed, nothing
    // else; nothing for an empty, over-large or non-numeric text.
    std::optional<uint32_t> unsignedValue(int id) const;
    bool checked(int id) const;
    void setChecked(int id, bool checked);
    bool enabled(int id) const;
    void setEnabled(int id, bool enabled);

    // List boxes and drop-down lists. A bound list box reads its entries from its source.
    void addItem(int id, const std::string& text);
    size_t itemCount(int id) const;
    std::string itemText(int id, size_t index) const;
    // The selected entry, or -1. When the list changed underneath (a source that lost or
    // gained entries), the selection follows its entry's text, and is none once that text
    // is gone.
    int selectedItem(int id) const;
    // Selects an entry (-1 or an index outside the list: none). Raises nothing.
    void selectItem(int id, int index);

    // Shows a field owned by the Servent in this control; its text is the field's. A
    // caption given by the template is written into the field, as the control's first text.
    // The field must outlive the dialog's life (until destroy()).
    void bindField(int id, TextField& field);
    // Shows a list owned elsewhere in a list box (the host catcher, the monitor's searches);
    // the list must outlive the dialog's life (until destroy()).
    void bindItems(int id, const TextList& source);
    // Ties a list view to its rows.
    void bindTable(int id, ListViewTable& table);
    ListViewTable* table(int id) const;

    // Runs the procedure for a notification, as a command sent to the dialog: also for a
    // disabled control. 0 when the procedure handled it, 1 when it did not or the dialog is
    // not alive (nothing happens outside the dialog's life).
    int sendCommand(int id, Notification code, int argument = 0);

    // The dialog window itself: position in dialog units of the parent's client area.
    bool visible() const { return visible_; }
    void setVisible(bool visible);
    int x() const { return x_; }
    int y() const { return y_; }
    void moveTo(int x, int y);
    const std::string& caption() const { return caption_; }
    void setCaption(const std::string& caption);

    // --- What the user does (passed in by a front end) ---

    // Replaces an edit's text as typing would; raises Change.
    int userType(int id, const std::string& text);
    // Presses a button, or toggles a check box and then reports the click.
    int userClick(int id);
    // Selects a list box entry (-1: none); reports SelectionChange when it notifies. A
    // drop-down list always reports it and refuses none.
    int userSelect(int id, int index);
    // Sets one row of a list view selected or not; reports nothing, as the list view's own
    // selection notifications are not used.
    int userSetRowSelected(int id, int row, bool selected);
    // A double click on a list box entry (which becomes selected) or on a list view row.
    int userDoubleClick(int id, int index);
    // A click on a list view's column header; only where the headers are clickable.
    int userClickHeader(int id, int column);
    // Return in an edit: the procedure sees ReturnKey first; unhandled, the default button
    // is pressed when it is enabled.
    int userPressReturn(int id);

    // --- What a front end hears so that it can redraw ---
    // Raised synchronously after the change, on the user-interface thread.

    // The control with this id shows something new: its own state, its bound field's text, or
    // the entries (and so perhaps the selection) of the list its list box shows. The rows of a
    // list view are reported by its table (ListViewTable::changed).
    const Signal<int>& controlChanged() const { return controlChanged_; }
    // The entries of list box `id` changed as the change says: one inserted at or removed from
    // its index, or every one replaced (Reset), whether they are the list box's own (addItem
    // inserts at the end, a binding resets) or those of its bound list. Raised just before the
    // controlChanged(id) of the same change, so that a front end can apply this one change
    // instead of reading every entry again.
    const Signal<int, const TextListChange&>& itemsChanged() const { return itemsChanged_; }
    // The dialog was shown, hidden, moved or given a new caption.
    const Signal<>& windowChanged() const { return windowChanged_; }
    // The dialog's destruction has run; nothing of it will be raised again.
    const Signal<>& destroyed() const { return destroyedSignal_; }

  private:
    ControlState* find(int id);
    const ControlState* find(int id) const;
    bool acceptsUser(const ControlState* state) const;
    void changed(int id);
    void windowMoved();
    // Reports a change of list box `id`'s entries: itemsChanged, then controlChanged.
    void entriesChanged(int id, const TextListChange& change);
    // Keeps the subscription to what control `id` shows from elsewhere, in place of the one
    // it had.
    void follow(int id, Subscription subscription);
    void rememberSelection(ControlState& state, int index);

    const DialogTemplate& layout_;
    DialogProcedure& procedure_;
    std::vector<ControlState> controls_;
    bool initialised_ = false;
    bool destroyed_ = false;
    bool reported_ = false;  // the destruction was reported: nothing is raised any more
    bool visible_ = false;
    int x_ = 0;
    int y_ = 0;
    std::string caption_;
    Signal<int> controlChanged_;
    Signal<int, const TextListChange&> itemsChanged_;
    Signal<> windowChanged_;
    Signal<> destroyedSignal_;
    // The subscriptions to the bound fields and lists, by control id; ended at destroy().
    std::vector<std::pair<int, Subscription>> bindings_;
};

}  // namespace tessorin
