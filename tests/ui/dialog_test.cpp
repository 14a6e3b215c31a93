// The dialogs as data and the control state a generic front end drives.
#include "ui/Dialog.h"

#include <gtest/gtest.h>

#include <set>

#include "model/TextField.h"
#include "model/TextList.h"
#include "ui/DialogTemplate.h"
#include "ui/ListViewTable.h"

namespace tessorin {
namespace {

// Records what the dialog tells its procedure; can claim Return keys for one edit.
class RecordingProcedure : public DialogProcedure {
  public:
    // Equality is defaulted so that whole event vectors can be compared at once; such a comparison
    // fails on a missing, an extra or a reordered event.
    struct Event {
        int id;
        Notification code;
        int argument;
        bool operator==(const Event&) const = default;
    };
    void initDialog(Dialog&) override { ++inits; }
    // Records the event before deciding on the answer, so a claimed key is in the list as well.
    // The result is true only for a ReturnKey from the edit named in claimsReturnFor; that answer
    // is what keeps Return from going on to the default button.
    bool command(Dialog&, int id, Notification code, int argument) override {
        events.push_back(Event{id, code, argument});
        return code == Notification::ReturnKey && id == claimsReturnFor;
    }
    void destroyDialog(Dialog&) override { ++destroys; }

    std::vector<Event> events;
    int inits = 0;
    int destroys = 0;
    // With this default no addressable edit has its Return key claimed; a test sets a real id to
    // change that.
    int claimsReturnFor = kNoControlId;
};

// Bundles an initialised dialog with its recorder. The resource must be one that
// findDialogTemplate knows, because the pointer it returns is dereferenced at once and is null for
// an unknown number such as 108.
struct LiveDialog {
    explicit LiveDialog(int resource) : dialog(*findDialogTemplate(resource), procedure) {
        dialog.initialise();
    }
    // Must stay declared before dialog: members are built in this order and destroyed in reverse,
    // so the procedure handed to the dialog exists before it and outlives it.
    RecordingProcedure procedure;
    Dialog dialog;
};

// A generic front end builds every dialog from the data alone: every control it can address
// has a unique id, lies inside its dialog, and starts with its caption.
TEST(DialogTemplates, EveryDialogCanBeBuiltFromItsData) {
    std::set<int> resources;
    for (const DialogTemplate& layout : allDialogTemplates()) {
        SCOPED_TRACE(layout.resource);
        resources.insert(layout.resource);
        // Compares addresses, so the lookup has to return the very entry of the table. Two layouts
        // sharing a resource number would fail here too, since one number can lead to only one of
        // them.
        EXPECT_EQ(findDialogTemplate(layout.resource), &layout);
        EXPECT_STREQ(layout.fontName, "MS Sans Serif");
        EXPECT_EQ(layout.fontPoints, 8);
        RecordingProcedure procedure;
        // Built directly and not through LiveDialog, which would call initialise(); the checks
        // below are about the state before that.
        Dialog dialog(layout, procedure);
        std::set<int> seen;
        for (const ControlTemplate& control : layout.controls) {
            SCOPED_TRACE(control.caption);
            EXPECT_GE(control.x, 0);
            EXPECT_GE(control.y, 0);
            EXPECT_GT(control.width, 0);
            EXPECT_GT(control.height, 0);
            // The right and bottom edges may touch the border of the dialog: x 10 with width 90
            // still fits a layout 100 wide.
            EXPECT_LE(control.x + control.width, layout.width);
            EXPECT_LE(control.y + control.height, layout.height);
            // Controls without an id cannot be looked up and may occur several times in one
            // layout, so for them only the geometry is checked.
            if (control.id == kNoControlId) continue;
            EXPECT_TRUE(seen.insert(control.id).second) << "id " << control.id << " twice";
            const ControlState* state = dialog.control(control.id);
            // Has to be an ASSERT, as the next lines dereference the pointer.
            ASSERT_NE(state, nullptr);
            // The state points at the control inside the template and holds no copy, so the
            // template data must outlive the dialog.
            EXPECT_EQ(state->layout, &control);
            EXPECT_EQ(dialog.text(control.id), control.caption);
            EXPECT_EQ(state->enabled, (control.styles & kStyleDisabled) == 0);
        }
        EXPECT_FALSE(dialog.visible());
        EXPECT_EQ(procedure.inits, 0);  // nothing runs before the front end initialises it
    }
    // Comparing the whole set catches a dialog that was dropped as well as one that was added
    // without extending this list.
    EXPECT_EQ(resources, (std::set<int>{101, 102, 103, 104, 105, 106, 107}));
    EXPECT_EQ(findDialogTemplate(108), nullptr);
    EXPECT_EQ(findDialogTemplate(101)->findControl(kNoControlId), nullptr);
}

// The styles that behaviour depends on, checked through the behaviour itself: what the user
// may type where, which headers react, which buttons Return presses.
TEST(DialogTemplates, StylesShapeWhatTheUserCanDo) {
    struct Case {
        int resource;
        int id;
        const char* typed;
        bool accepted;
    };
    // Typing is accepted or refused as a whole: "4x" is not cut down to "4". Number fields refuse
    // signs, dots and inner blanks but take the empty text, so a user can clear them. The messages
    // field refuses even the digit "1", so there it is not the kind of character that matters.
    const Case typing[] = {
        {kNetworkViewDialog, ids::kNetKeepUp, "4x", false},
        {kNetworkViewDialog, ids::kNetKeepUp, "12", true},
        {kNetworkViewDialog, ids::kNetAddress, "host:1", true},
        {kNetworkViewDialog, ids::kNetMessages, "1", false},
        {kMainWindowDialog, ids::kMainPingTotals, "x", false},
        {kSearchViewDialog, ids::kSearchMinSpeed, "5k", false},
        {kSearchViewDialog, ids::kSearchQuery, "a b", true},
        {kDownloadsViewDialog, ids::kDlMax, "-1", false},
        {kConfigViewDialog, ids::kCfgPort, "63 46", false},
        {kConfigViewDialog, ids::kCfgForcedAddress, "1.2.3.4", true},
        {kConfigViewDialog, ids::kCfgResultLimit, "", true},
        {kConfigViewDialog, ids::kCfgMaxTtl, "7.", false},
        {kConfigViewDialog, ids::kCfgMyTtl, "3", true},
        {kConfigViewDialog, ids::kCfgSpeed, "x", false},
        {kMonitorViewDialog, ids::kMonLimit, "+5", false},
        {kConfigViewDialog, ids::kCfgPortStatus, "x", false},
    };
    for (const Case& c : typing) {
        SCOPED_TRACE(testing::Message() << c.resource << "/" << c.id << " '" << c.typed << "'");
        // A new dialog for each case keeps text accepted in one case from being mistaken for the
        // result of the next.
        LiveDialog live(c.resource);
        EXPECT_EQ(live.dialog.userType(c.id, c.typed), c.accepted ? 0 : 1);
        // Checks both directions: accepted text is now the whole content, and refused text has not
        // reached the control although the call returned.
        EXPECT_EQ(live.dialog.text(c.id) == c.typed, c.accepted);
    }

    // One table serves all the dialogs below. It has two columns so that header 1, the one
    // clicked, really exists.
    ListViewTable table;
    table.addColumn("A", 50000);
    table.addColumn("B", 50000);
    struct Header {
        int resource;
        int id;
        bool clickable;
    };
    const Header headers[] = {
        {kSearchViewDialog, ids::kSearchResults, true},
        {kNetworkViewDialog, ids::kNetConnectionList, false},
        {kUploadsViewDialog, ids::kUpList, false},
        {kDownloadsViewDialog, ids::kDlList, false},
        {kDownloadsViewDialog, ids::kDlQueueList, false},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.id);
        LiveDialog live(h.resource);
        // Bound before the click, so that a refusal comes from the header itself and not from a
        // missing table.
        live.dialog.bindTable(h.id, table);
        EXPECT_EQ(live.dialog.userClickHeader(h.id, 1), h.clickable ? 0 : 1);
        EXPECT_EQ(live.procedure.events.size(), h.clickable ? 1u : 0u);
    }

    // A box that code disabled refuses the user until code enables it again.
    LiveDialog config(kConfigViewDialog);
    config.dialog.setEnabled(ids::kCfgThrottle, false);
    EXPECT_EQ(config.dialog.userClick(ids::kCfgThrottle), 1);
    // Also shows that disabling a control is itself not reported to the procedure.
    EXPECT_TRUE(config.procedure.events.empty());
    config.dialog.setEnabled(ids::kCfgThrottle, true);
    EXPECT_EQ(config.dialog.userClick(ids::kCfgThrottle), 0);
    EXPECT_EQ(config.procedure.events.size(), 1u);
}

TEST(Dialog, AnEditReportsEveryNewTextWhoeverSetsIt) {
    LiveDialog live(kNetworkViewDialog);
    Dialog& d = live.dialog;
    using E = RecordingProcedure::Event;
    d.setText(ids::kNetAddress, "a");
    d.setText(ids::kNetAddress, "a");  // unchanged text still reports, as filling a field does
    // The largest 32-bit value; a signed conversion on the way to text would show it as -1.
    d.setUnsigned(ids::kNetKeepUp, 4294967295u);
    ASSERT_EQ(d.userType(ids::kNetAddress, "b"), 0);
    d.setText(ids::kNetAdd, "Add!");  // buttons and labels report nothing
    d.setChecked(ids::kNetAdd, true);
    // Six calls leave four events. setUnsigned counts as one new text like setText, and the user's
    // typing looks the same to the procedure as a write by code.
    const std::vector<E> expected = {{ids::kNetAddress, Notification::Change, 0},
                                     {ids::kNetAddress, Notification::Change, 0},
                                     {ids::kNetKeepUp, Notification::Change, 0},
                                     {ids::kNetAddress, Notification::Change, 0}};
    EXPECT_EQ(live.procedure.events, expected);
    EXPECT_EQ(d.text(ids::kNetKeepUp), "4294967295");
    // The edit holds "b" by now, so the empty result comes from the second argument and not from
    // an empty field.
    EXPECT_EQ(d.text(ids::kNetAddress, 0), "");
}

TEST(Dialog, ABoundControlShowsItsFieldAndStartsWithItsCaption) {
    LiveDialog live(kConfigViewDialog);
    TextField field;
    // Binding writes the caption into the field, which was empty until here. From then on the
    // field and the control share one text, and a write on either side shows on the other.
    live.dialog.bindField(ids::kCfgFilesScanned, field);
    EXPECT_EQ(field.text(), "Files Scanned:");
    field.setText("Files scanned: 3");
    EXPECT_EQ(live.dialog.text(ids::kCfgFilesScanned), "Files scanned: 3");
    live.dialog.setText(ids::kCfgFilesScanned, "x");
    EXPECT_EQ(field.text(), "x");
}

// A front end subscribes to the dialog alone and hears of every control that shows something
// new, also when a bound field or list is written elsewhere (between ticks); from the
// destruction on, nothing.
TEST(Dialog, ReportsTheControlsWhoseFieldsAndListsChangeElsewhere) {
    LiveDialog live(kNetworkViewDialog);
    Dialog& d = live.dialog;
    TextField messages;
    TextList hosts;
    d.bindField(ids::kNetMessages, messages);
    d.bindItems(ids::kNetHostList, hosts);
    std::vector<int> changed;
    int windowChanges = 0, destructions = 0;
    // Subscribed only after both bindings, because binding a field writes the caption into it and
    // that change would otherwise be in the list. The ids are collected in order, so repeats and
    // sequence are both checked.
    Subscription a = d.controlChanged().subscribe([&](int id) { changed.push_back(id); });
    Subscription b = d.windowChanged().subscribe([&] { ++windowChanges; });
    Subscription c = d.destroyed().subscribe([&] { ++destructions; });

    messages.setText("12");
    hosts.pushBack("a:1");
    hosts.clear();
    // The write ends up in the bound field, whose own change signal also reaches the dialog.
    // Passing on both would put the id in the list twice.
    d.setText(ids::kNetMessages, "13");      // through the dialog: reported once
    d.setChecked(ids::kNetMessages, false);  // unchanged: nothing
    d.setVisible(true);
    d.moveTo(3, 4);
    EXPECT_EQ(changed, (std::vector<int>{ids::kNetMessages, ids::kNetHostList, ids::kNetHostList,
                                         ids::kNetMessages}));
    EXPECT_EQ(windowChanges, 2);

    changed.clear();
    // destroy() is called while d stays in scope, so the subscriber counts of zero below are its
    // doing and not that of the destructor. The field and the list live on and can be written
    // without reaching the dialog.
    d.destroy();
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(windowChanges, 3);  // hidden on the way out
    messages.setText("14");
    hosts.pushBack("b:2");
    d.setText(ids::kNetKeepUp, "5");
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(messages.changed().subscriberCount(), 0u);
    EXPECT_EQ(hosts.changed().subscriberCount(), 0u);
}

TEST(Dialog, UnsignedNumbersOfFields) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    // Blanks around the number and leading zeros are skipped, but signs, letters and inner blanks
    // make the whole text invalid. A value too large gives no number instead of wrapping:
    // 4294967296 would otherwise come out as 0. The row of twenty nines does not even fit 64 bits,
    // so a check made only after a 64-bit conversion would not be enough.
    const Case cases[] = {
        {"", std::nullopt},
        {"0", 0u},
        {"  12 ", 12u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {"+3", std::nullopt},
        {" ", std::nullopt},
        {"1 2", std::nullopt},
    };
    // The query edit takes letters and blanks, so it can hold each of these texts, unlike a number
    // field.
    LiveDialog live(kSearchViewDialog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        live.dialog.setText(ids::kSearchQuery, c.text);
        EXPECT_EQ(live.dialog.unsignedValue(ids::kSearchQuery), c.value);
    }
    EXPECT_EQ(live.dialog.unsignedValue(4242), std::nullopt);
}

TEST(Dialog, ButtonsCheckBoxesAndDisabledControls) {
    LiveDialog live(kUploadsViewDialog);
    Dialog& d = live.dialog;
    using E = RecordingProcedure::Event;
    EXPECT_EQ(d.userClick(ids::kUpAutoClear), 0);
    EXPECT_TRUE(d.checked(ids::kUpAutoClear));  // ticked before the click is reported
    EXPECT_EQ(d.userClick(ids::kUpAutoClear), 0);
    EXPECT_FALSE(d.checked(ids::kUpAutoClear));
    d.setEnabled(ids::kUpKill, false);
    EXPECT_EQ(d.userClick(ids::kUpKill), 1);
    EXPECT_EQ(d.userClick(ids::kUpList), 1);  // not a button
    EXPECT_EQ(d.userClick(kNoControlId), 1);
    // Code may still send the command of a disabled control.
    d.sendCommand(ids::kUpKill, Notification::Click);
    // The refused clicks on the disabled button, the list and the missing id leave no event. The
    // one kUpKill entry comes from sendCommand, which does not look at the enabled state.
    const std::vector<E> expected = {{ids::kUpAutoClear, Notification::Click, 0},
                                     {ids::kUpAutoClear, Notification::Click, 0},
                                     {ids::kUpKill, Notification::Click, 0}};
    EXPECT_EQ(live.procedure.events, expected);
}

TEST(Dialog, ReturnGoesToTheEditFirstThenToTheDefaultButton) {
    using E = RecordingProcedure::Event;
    {
        LiveDialog live(kNetworkViewDialog);  // "Add" is the default button
        EXPECT_EQ(live.dialog.userPressReturn(ids::kNetAddress), 0);
        // The edit hears of the key first. As the procedure does not claim it, the default button
        // is clicked next, and 0 tells that the key found a taker.
        const std::vector<E> expected = {{ids::kNetAddress, Notification::ReturnKey, 0},
                                         {ids::kNetAdd, Notification::Click, 0}};
        EXPECT_EQ(live.procedure.events, expected);
        live.procedure.events.clear();
        live.dialog.setEnabled(ids::kNetAdd, false);
        // With the default button disabled nothing takes the key, hence 1, yet the edit's
        // procedure is still told of it.
        EXPECT_EQ(live.dialog.userPressReturn(ids::kNetAddress), 1);
        EXPECT_EQ(live.procedure.events.size(), 1u);  // only the key itself
    }
    {
        LiveDialog live(kSearchViewDialog);
        live.procedure.claimsReturnFor = ids::kSearchQuery;
        EXPECT_EQ(live.dialog.userPressReturn(ids::kSearchQuery), 0);
        const std::vector<E> expected = {{ids::kSearchQuery, Notification::ReturnKey, 0}};
        EXPECT_EQ(live.procedure.events, expected);  // claimed: the default button stays up
    }
}

TEST(Dialog, AListBoxSelectionFollowsItsEntryWhenTheListChanges) {
    LiveDialog live(kNetworkViewDialog);
    Dialog& d = live.dialog;
    TextList hosts = {"a:1", "b:2", "c:3"};
    d.bindItems(ids::kNetHostList, hosts);
    // Three entries have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(d.userSelect(ids::kNetHostList, 3), 1);
    ASSERT_EQ(d.userSelect(ids::kNetHostList, 1), 0);
    EXPECT_EQ(live.procedure.events.back().code, Notification::SelectionChange);
    // The selected "b:2" moves from 1 to 2. A selection kept as a bare index would now point at
    // "a:1".
    hosts.pushFront("z:0");
    EXPECT_EQ(d.selectedItem(ids::kNetHostList), 2);
    // The two removals take out "z:0" and "a:1", so "b:2" goes from 2 over 1 to 0.
    hosts.remove(0);
    hosts.remove(0);
    EXPECT_EQ(d.selectedItem(ids::kNetHostList), 0);
    // Removes "b:2" itself. "c:3" moves up to index 0 but does not inherit the selection.
    hosts.remove(0);
    EXPECT_EQ(d.selectedItem(ids::kNetHostList), -1);  // its entry is gone
    // A double click selects the entry it hits before reporting itself.
    ASSERT_EQ(d.userDoubleClick(ids::kNetHostList, 0), 0);
    EXPECT_EQ(d.selectedItem(ids::kNetHostList), 0);
    EXPECT_EQ(live.procedure.events.back().code, Notification::DoubleClick);
    // Only "c:3" is left, so index 5 hits nothing.
    EXPECT_EQ(d.userDoubleClick(ids::kNetHostList, 5), 1);
}

// A drop-down list holds its own entries and always one choice: the user's choice is reported
// (it has no notify style to ask for), code's choice is not, and none or an entry past the
// end is refused; nor does it take double clicks.
TEST(Dialog, ADropDownListReportsEveryChoiceOfTheUserAndRefusesNone) {
    LiveDialog live(kSearchViewDialog);
    Dialog& d = live.dialog;
    for (const char* unit : {"kB", "MB", "GB"}) d.addItem(ids::kSearchMinUnit, unit);
    ASSERT_EQ(d.itemCount(ids::kSearchMinUnit), 3u);
    d.selectItem(ids::kSearchMinUnit, 1);
    EXPECT_TRUE(live.procedure.events.empty());
    EXPECT_EQ(d.selectedItem(ids::kSearchMinUnit), 1);
    ASSERT_EQ(d.userSelect(ids::kSearchMinUnit, 2), 0);
    EXPECT_EQ(live.procedure.events.back(),
              (RecordingProcedure::Event{ids::kSearchMinUnit, Notification::SelectionChange, 0}));
    EXPECT_EQ(d.selectedItem(ids::kSearchMinUnit), 2);
    // Taken before the three refused calls, so that the comparison after them shows that none was
    // reported.
    const size_t reported = live.procedure.events.size();
    EXPECT_EQ(d.userSelect(ids::kSearchMinUnit, -1), 1);
    EXPECT_EQ(d.userSelect(ids::kSearchMinUnit, 3), 1);
    EXPECT_EQ(d.userDoubleClick(ids::kSearchMinUnit, 0), 1);
    EXPECT_EQ(live.procedure.events.size(), reported);
    EXPECT_EQ(d.selectedItem(ids::kSearchMinUnit), 2);
    d.setEnabled(ids::kSearchMinUnit, false);
    // Entry 0 is a valid choice, so the refusal comes from the disabled state alone.
    EXPECT_EQ(d.userSelect(ids::kSearchMinUnit, 0), 1);
}

TEST(Dialog, AListViewTakesTheUsersSelectionOfRows) {
    LiveDialog live(kSearchViewDialog);
    ListViewTable table;
    table.addColumn("File", 100000);
    for (int i = 0; i < 3; ++i) table.insertRow(i, "r" + std::to_string(i), i + 1);
    EXPECT_EQ(live.dialog.userSetRowSelected(ids::kSearchResults, 0, true), 1);  // not bound yet
    live.dialog.bindTable(ids::kSearchResults, table);
    EXPECT_EQ(live.dialog.userSetRowSelected(ids::kSearchResults, 0, true), 0);
    // Selecting row 2 adds to the selection; row 0 must still be selected below.
    EXPECT_EQ(live.dialog.userSetRowSelected(ids::kSearchResults, 2, true), 0);  // several rows
    EXPECT_EQ(live.dialog.userSetRowSelected(ids::kSearchResults, 3, true), 1);
    EXPECT_TRUE(table.isRowSelected(0));
    EXPECT_FALSE(table.isRowSelected(1));
    EXPECT_TRUE(table.isRowSelected(2));
    EXPECT_EQ(live.dialog.userDoubleClick(ids::kSearchResults, 2), 0);
    // Here the argument carries the row that was hit.
    EXPECT_EQ(live.procedure.events.back(),
              (RecordingProcedure::Event{ids::kSearchResults, Notification::DoubleClick, 2}));
}

TEST(Dialog, NothingIsRaisedAfterDestruction) {
    LiveDialog live(kSearchViewDialog);
    live.dialog.setVisible(true);
    live.dialog.destroy();
    // The second call must do nothing: destroyDialog is counted once.
    live.dialog.destroy();
    EXPECT_EQ(live.procedure.destroys, 1);
    EXPECT_FALSE(live.dialog.visible());
    live.dialog.setText(ids::kSearchQuery, "x");
    EXPECT_EQ(live.dialog.userClick(ids::kSearchButton), 1);
    // sendCommand reaches even a disabled control, but after destruction it too is refused with 1.
    EXPECT_EQ(live.dialog.sendCommand(ids::kSearchButton, Notification::Click), 1);
    EXPECT_TRUE(live.procedure.events.empty());
}

}  // namespace
}  // namespace tessorin
