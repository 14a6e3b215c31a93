/*
 * Holds a dialog's controls as plain state and turns both code calls and user actions into
 * notifications for its procedure. The user...() calls first test whether the control accepts the
 * action, then change its state, report that to the front end through signals, and finally call
 * the procedure through sendCommand. Code setters skip those tests, and of them only setting an
 * edit's text calls the procedure. The procedure is reached only between initialise() and
 * destroy(), whereas signals go on until the destruction has been reported. Text and entries come
 * from the bound field or list when there is one, otherwise from the control itself.
 */
#include "ui/Dialog.h"

#include "model/TextField.h"
#include "platform/Decimal.h"
#include "ui/ListViewTable.h"

namespace tessorin {

namespace {

// Only space and tab count, so a line break after a number makes unsignedValue refuse the text.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// List boxes and drop-down lists hold entries and a selection.
bool hasEntries(const ControlState& state) {
    return state.layout->kind == ControlKind::ListBox ||
           state.layout->kind == ControlKind::ComboBox;
}

}  // namespace

Dialog::Dialog(const DialogTemplate& layout, DialogProcedure& procedure)
    : layout_(layout), procedure_(procedure), caption_(layout.caption) {
    // The vector is filled here and never grows or shrinks later, so a pointer from find() stays
    // valid while a handler changes other controls.
    controls_.reserve(layout.controls.size());
    for (const ControlTemplate& control : layout.controls) {
        ControlState state;
        // Points into the template, which therefore has to outlive the dialog.
        state.layout = &control;
        state.text = control.caption;
        state.enabled = (control.styles & kStyleDisabled) == 0;
        controls_.push_back(std::move(state));
    }
}

void Dialog::initialise() {
    if (initialised_) return;
    // Set before the call, so that alive() already holds inside initDialog: each edit filled there
    // raises Change and its handler runs. A nested call to initialise() returns at once.
    initialised_ = true;
    procedure_.initDialog(*this);
}

void Dialog::destroy() {
    if (!initialised_ || destroyed_) return;
    // The controls keep their state for the procedure to store what it keeps, but nothing
    // it does from here on raises a notification.
    destroyed_ = true;
    procedure_.destroyDialog(*this);
    // Still reported, because `reported_` is not set yet: a front end hears the window being
    // hidden before it hears of the destruction.
    if (visible_) setVisible(false);
    destroyedSignal_.notify();
    // Set only after the listeners have run. From here changed(), windowMoved() and
    // entriesChanged() are silent, and with the subscriptions dropped next, the bound fields and
    // lists no longer call into this dialog.
    reported_ = true;
    bindings_.clear();
}

ControlState* Dialog::find(int id) {
    // Controls without an id of their own cannot be addressed; without this test the first of them
    // would answer for all.
    if (id == kNoControlId) return nullptr;
    for (ControlState& state : controls_) {
        if (state.layout->id == id) return &state;
    }
    return nullptr;
}

const ControlState* Dialog::find(int id) const {
    // The search changes nothing itself, so dropping const here merely shares the loop.
    return const_cast<Dialog*>(this)->find(id);
}

const ControlState* Dialog::control(int id) const {
    return find(id);
}

void Dialog::changed(int id) {
    if (!reported_) controlChanged_.notify(id);
}

void Dialog::windowMoved() {
    if (!reported_) windowChanged_.notify();
}

void Dialog::entriesChanged(int id, const TextListChange& change) {
    if (!reported_) itemsChanged_.notify(id, change);
    changed(id);
}

void Dialog::follow(int id, Subscription subscription) {
    // One slot per control: binding it again replaces the earlier subscription, so the former
    // source no longer reports as this control.
    for (auto& [bound, held] : bindings_) {
        if (bound == id) {
            held = std::move(subscription);
            return;
        }
    }
    bindings_.emplace_back(id, std::move(subscription));
}

std::string Dialog::text(int id, size_t maxLength) const {
    const ControlState* state = find(id);
    if (!state) return {};
    const std::string& full = state->field ? state->field->text() : state->text;
    // The cut counts bytes, so a multi-byte character at the limit can be split.
    return full.substr(0, maxLength);
}

void Dialog::setText(int id, const std::string& text) {
    ControlState* state = find(id);
    if (!state) return;
    if (state->field) {
        state->field->setText(text);  // the field's report is this control's
    } else {
        state->text = text;
        changed(id);
    }
    // An edit reports every new text, whoever set it; the handler may run code that
    // changes other controls, as on the platform.
    if (state->layout->kind == ControlKind::Edit) sendCommand(id, Notification::Change);
}

void Dialog::setUnsigned(int id, uint32_t value) {
    setText(id, std::to_string(value));
}

std::optional<uint32_t> Dialog::unsignedValue(int id) const {
    const ControlState* state = find(id);
    if (!state) return std::nullopt;
    const std::string& text = state->field ? state->field->text() : state->text;
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    DecimalDigits digits = readDecimalDigits(text, i, uint64_t{1} << 32);
    // 4294967295 is the largest number accepted; a text without digits gives nothing rather than
    // 0, so a handler can tell an emptied field from a typed 0.
    if (digits.count == 0 || digits.value > 0xFFFFFFFFull) return std::nullopt;
    i = digits.end;
    while (i < text.size() && isBlank(text[i])) ++i;
    // Whatever is left after the digits and the blanks refuses the whole text: "42 " gives 42, "42
    // kB" gives nothing.
    if (i != text.size()) return std::nullopt;
    return static_cast<uint32_t>(digits.value);
}

bool Dialog::checked(int id) const {
    const ControlState* state = find(id);
    return state && state->checked;
}

void Dialog::setChecked(int id, bool checked) {
    ControlState* state = find(id);
    // Setting the state it already has reports nothing. Unlike text set in an edit, a box set by
    // code never raises Click, so filling a dialog does not run the check box handlers.
    if (!state || state->checked == checked) return;
    state->checked = checked;
    changed(id);
}

bool Dialog::enabled(int id) const {
    const ControlState* state = find(id);
    return state && state->enabled;
}

void Dialog::setEnabled(int id, bool enabled) {
    ControlState* state = find(id);
    if (!state || state->enabled == enabled) return;
    // A permanently disabled control stays so whatever code asks.
    if ((state->layout->styles & kStyleDisabled) && enabled) return;
    state->enabled = enabled;
    changed(id);
}

void Dialog::addItem(int id, const std::string& text) {
    ControlState* state = find(id);
    // A control bound to a list takes no entries of its own, as they would be hidden behind the
    // source.
    if (!state || !hasEntries(*state) || state->source) return;
    state->items.push_back(text);
    entriesChanged(id, TextListChange{TextListChange::Kind::Inserted, state->items.size() - 1});
}

size_t Dialog::itemCount(int id) const {
    const ControlState* state = find(id);
    if (!state) return 0;
    return state->source ? state->source->size() : state->items.size();
}

std::string Dialog::itemText(int id, size_t index) const {
    const ControlState* state = find(id);
    if (!state || index >= itemCount(id)) return {};
    return state->source ? (*state->source)[index] : state->items[index];
}

int Dialog::selectedItem(int id) const {
    const ControlState* state = find(id);
    if (!state || state->selectedItem < 0) return -1;
    size_t count = itemCount(id);
    size_t at = static_cast<size_t>(state->selectedItem);
    // The index alone is not trusted: with "b" selected at 1 in a, b, c, an x inserted in front
    // leaves "a" at 1, and the search below finds "b" at 2. Among equal texts the first is taken.
    if (at < count && itemText(id, at) == state->selectedText) return state->selectedItem;
    // The entries moved: follow the selected text, the way a list box keeps its selection
    // on the entry when others are inserted or deleted around it.
    for (size_t i = 0; i < count; ++i) {
        if (itemText(id, i) == state->selectedText) return static_cast<int>(i);
    }
    // The remembered entry is kept, so the selection comes back if its text reappears in the list.
    return -1;
}

void Dialog::rememberSelection(ControlState& state, int index) {
    int count = static_cast<int>(itemCount(state.layout->id));
    if (index < 0 || index >= count) {
        state.selectedItem = -1;
        state.selectedText.clear();
    } else {
        state.selectedItem = index;
        // The text is stored along with the index because selectedItem() needs it to recognise the
        // entry after the list has changed.
        state.selectedText = itemText(state.layout->id, static_cast<size_t>(index));
    }
}

void Dialog::selectItem(int id, int index) {
    ControlState* state = find(id);
    if (!state || !hasEntries(*state)) return;
    rememberSelection(*state, index);
    changed(id);
}

void Dialog::bindField(int id, TextField& field) {
    ControlState* state = find(id);
    if (!state) return;
    state->field = &field;
    // The control's caption in the template is its first text, as the control shows it
    // from its creation until something writes it.
    if (state->layout->caption[0] != '\0') field.setText(state->layout->caption);
    // A field changed from elsewhere is reported to the front end only; Change goes to the
    // procedure when the text is set through this dialog.
    follow(id, field.changed().subscribe([this, id](const std::string&) { changed(id); }));
    changed(id);
}

void Dialog::bindItems(int id, const TextList& source) {
    ControlState* state = find(id);
    if (!state || !hasEntries(*state)) return;
    state->items.clear();
    state->source = &source;
    follow(id, source.changed().subscribe(
                   [this, id](const TextListChange& change) { entriesChanged(id, change); }));
    // Cleared before the Reset is raised, so listeners already see no selection and an old text
    // cannot match an entry of the new list.
    rememberSelection(*state, -1);
    entriesChanged(id, TextListChange{TextListChange::Kind::Reset, 0});
}

void Dialog::bindTable(int id, ListViewTable& table) {
    ControlState* state = find(id);
    if (!state || state->layout->kind != ControlKind::ListView) return;
    state->table = &table;
    changed(id);
}

ListViewTable* Dialog::table(int id) const {
    const ControlState* state = find(id);
    return state ? state->table : nullptr;
}

int Dialog::sendCommand(int id, Notification code, int argument) {
    if (!alive()) return 1;
    return procedure_.command(*this, id, code, argument) ? 0 : 1;
}

void Dialog::setVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    windowMoved();
}

void Dialog::moveTo(int x, int y) {
    if (x_ == x && y_ == y) return;
    x_ = x;
    y_ = y;
    windowMoved();
}

void Dialog::setCaption(const std::string& caption) {
    caption_ = caption;
    windowMoved();
}

bool Dialog::acceptsUser(const ControlState* state) const {
    // Callers rely on the null test here and use the control's state right after it. Whether the
    // dialog window is visible plays no part.
    return alive() && state && state->enabled && (state->layout->styles & kStyleHidden) == 0;
}

int Dialog::userType(int id, const std::string& text) {
    ControlState* state = find(id);
    if (!acceptsUser(state) || state->layout->kind != ControlKind::Edit) return 1;
    uint32_t styles = state->layout->styles;
    if (styles & kStyleReadOnly) return 1;
    if (styles & kStyleDigitsOnly) {
        // The whole text is checked before anything is written, so a refused one leaves the edit
        // as it was; an empty text passes.
        for (char c : text) {
            if (c < '0' || c > '9') return 1;
        }
    }
    setText(id, text);
    return 0;
}

int Dialog::userClick(int id) {
    ControlState* state = find(id);
    if (!acceptsUser(state)) return 1;
    ControlKind kind = state->layout->kind;
    if (kind == ControlKind::CheckBox) {
        // Toggled before the click is sent, since handlers read the new state with checked().
        state->checked = !state->checked;
        changed(id);
    } else if (kind != ControlKind::PushButton) {
        return 1;
    }
    sendCommand(id, Notification::Click);
    // Done means that the click took place, even when the procedure did not act on it.
    return 0;
}

int Dialog::userSelect(int id, int index) {
    ControlState* state = find(id);
    if (!acceptsUser(state) || !hasEntries(*state)) return 1;
    if (index >= static_cast<int>(itemCount(id))) return 1;
    // A drop-down list always shows one of its entries: the user cannot choose none.
    const bool dropDown = state->layout->kind == ControlKind::ComboBox;
    if (dropDown && index < 0) return 1;
    // A negative index gets this far only for a list box and clears its selection. Choosing the
    // entry already selected is reported again.
    rememberSelection(*state, index);
    changed(id);
    if (dropDown || (state->layout->styles & kStyleNotify))
        sendCommand(id, Notification::SelectionChange);
    return 0;
}

int Dialog::userSetRowSelected(int id, int row, bool selected) {
    ControlState* state = find(id);
    // Only list views can have a table, so this test also refuses the other kinds.
    if (!acceptsUser(state) || !state->table) return 1;
    ListViewTable& rows = *state->table;
    if (row < 0 || row >= rows.rowCount()) return 1;
    if (selected && (state->layout->styles & kStyleSingleSelect)) {
        // Clearing every row first keeps at most one selected; deselecting a row leaves the others
        // alone.
        for (int i = 0; i < rows.rowCount(); ++i) rows.setRowSelected(i, false);
    }
    rows.setRowSelected(row, selected);
    return 0;
}

int Dialog::userDoubleClick(int id, int index) {
    ControlState* state = find(id);
    if (!acceptsUser(state)) return 1;
    if (state->layout->kind == ControlKind::ListBox) {
        if (index < 0 || index >= static_cast<int>(itemCount(id))) return 1;
        // The first click of the two selects the entry.
        if (selectedItem(id) != index) {
            if (userSelect(id, index) != 0) return 1;
        }
        // Without the notify style the entry has still been selected, so the action counts as done
        // although the procedure hears nothing.
        if ((state->layout->styles & kStyleNotify) == 0) return 0;
    } else if (state->layout->kind != ControlKind::ListView) {
        return 1;
    }
    sendCommand(id, Notification::DoubleClick, index);
    return 0;
}

int Dialog::userClickHeader(int id, int column) {
    ControlState* state = find(id);
    if (!acceptsUser(state) || state->layout->kind != ControlKind::ListView) return 1;
    if ((state->layout->styles & kStyleClickableHeaders) == 0) return 1;
    if (!state->table || column < 0 || column >= state->table->columnCount()) return 1;
    sendCommand(id, Notification::HeaderClick, column);
    return 0;
}

int Dialog::userPressReturn(int id) {
    ControlState* state = find(id);
    if (!acceptsUser(state) || state->layout->kind != ControlKind::Edit) return 1;
    if (sendCommand(id, Notification::ReturnKey) == 0) return 0;
    for (ControlState& candidate : controls_) {
        if (candidate.layout->kind == ControlKind::PushButton &&
            (candidate.layout->styles & kStyleDefaultButton) != 0) {
            // The first default button in template order decides: if it is disabled, userClick
            // refuses and no other button is tried.
            return userClick(candidate.layout->id);
        }
    }
    return 1;
}

}  // namespace tessorin
