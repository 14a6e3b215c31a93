#pragma once
#include <cstdint>
#include <span>

namespace tessorin {

// The dialogs as data, the way a resource file holds them: each dialog's size, font and
// styles, and every control with its id, kind, caption, place and size in dialog units and
// the styles its behaviour depends on. A front end builds any dialog from this data alone;
// the behaviour lives in the dialog procedures (MainWindow and the views).
//
// Dialog units: one horizontal unit is a quarter of the dialog font's average character
// width, one vertical unit an eighth of its height. Positions are relative to the dialog's
// client area.

enum class ControlKind : uint8_t {
    GroupBox,    // a framed box with a caption
    Static,      // a text label (or an invisible placeholder)
    Picture,     // an image; the caption names the image
    Edit,        // a text field
    PushButton,  // a button
    CheckBox,    // a check box that ticks and unticks itself when clicked
    ListBox,     // a list of texts
    ListView,    // a report-style list with columns (its rows live in a ListViewTable)
    ComboBox,    // a drop-down list of texts, one of them chosen
};

// Control styles, combined as bits.
enum ControlStyle : uint32_t {
    kStyleNone = 0,
    kStyleDigitsOnly = 1u << 0,             // edit: the user can type digits only
    kStyleReadOnly = 1u << 1,               // edit: shows text, the user cannot change it
    kStyleMultiLine = 1u << 2,              // edit: several lines
    kStyleDefaultButton = 1u << 3,          // push button pressed by Return in its dialog
    kStyleMultiSelect = 1u << 4,            // several rows or entries can be selected
    kStyleSingleSelect = 1u << 5,           // at most one row or entry is selected
    kStyleShowSelectionAlways = 1u << 6,    // list view: selection shown without the focus
    kStyleClickableHeaders = 1u << 7,       // list view: header clicks are reported
    kStyleFixedHeaders = 1u << 8,           // list view: headers do not react to clicks
    kStyleDisabled = 1u << 9,               // permanently disabled
    kStyleLeftAligned = 1u << 10,           // caption aligned to the left (buttons)
    kStyleCentered = 1u << 11,              // text centred (labels)
    kStyleHidden = 1u << 12,                // never shown (a placeholder)
    kStyleNotify = 1u << 13,                // list box: reports selection changes and double clicks
    kStyleAutoHorizontalScroll = 1u << 14,  // edit: scrolls sideways as the text grows
    kStyleVerticalScroll = 1u << 15,        // a vertical scroll bar
    kStyleBorder = 1u << 16,                // a thin border
    kStyleTabStop = 1u << 17,               // reached with the Tab key
    kStyleReport = 1u << 18,                // list view: report style (rows and columns)
};

// Dialog styles, combined as bits.
enum DialogStyle : uint32_t {
    kDialogCaptionBar = 1u << 0,   // a caption bar with the dialog's caption
    kDialogSystemMenu = 1u << 1,   // a system menu (with Close)
    kDialogMinimizeBox = 1u << 2,  // a minimise button (no maximise button, no sizing border)
    kDialogCentered = 1u << 3,     // centred on the screen when created
    kDialogChild = 1u << 4,        // a child dialog placed inside its parent
};

// Controls that no code addresses (frames, labels, pictures) carry this id.
constexpr int kNoControlId = -1;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* caption;  // initial text; "" for none; for a picture the name of its image
    int x, y, width, height;
    uint32_t styles;
};

struct DialogTemplate {
    int resource;
    const char* caption;  // "" for child dialogs
    int width, height;
    const char* fontName;
    int fontPoints;
    uint32_t styles;
    std::span<const ControlTemplate> controls;  // in creation (and tab) order

    // The control with the id, or null; never a control of kNoControlId.
    const ControlTemplate* findControl(int id) const;
};

// What a screen reader says for a control whose own caption does not name it (text fields,
// lists, status fields, pictures, a button that shows a path): its name, from the label or
// frame beside it, and a longer description. Front ends (the desktop's accessibility tree,
// the web page's labels) take both from here, so every front end names a control alike.
struct AccessibleText {
    int resource;  // the dialog
    int id;        // the control, or kNoControlId for a picture named by `image`
    const char* image;
    const char* name;
    const char* description;
};

// The accessible text of a control, or null when its caption names it (buttons and check
// boxes with a caption, frames, labels).
const AccessibleText* findAccessibleText(int resource, const ControlTemplate& control);
// Every entry, for tests and front ends that list them.
std::span<const AccessibleText> allAccessibleTexts();

// Dialog resources.
constexpr int kMainWindowDialog = 101;
constexpr int kNetworkViewDialog = 102;
constexpr int kUploadsViewDialog = 103;
constexpr int kSearchViewDialog = 104;
constexpr int kDownloadsViewDialog = 105;
constexpr int kConfigViewDialog = 106;
constexpr int kMonitorViewDialog = 107;
// The application icon (an icon resource, apart from the dialog of the same number).
constexpr int kApplicationIcon = 107;

// The template of a dialog resource, or null for an unknown number. The data is constant
// and lives for the whole process.
const DialogTemplate* findDialogTemplate(int resource);
// Every dialog, 101 to 107 in order.
std::span<const DialogTemplate> allDialogTemplates();

// Control ids, named after their dialog.
namespace ids {
// Main window, dialog 101.
constexpr int kMainViewList = 1000;
constexpr int kMainViewPlaceholder = 1001;
constexpr int kMainPingTotals = 1014;
constexpr int kMainUpdate = 1015;
constexpr int kMainConnectionCounts = 1017;
// Network view, dialog 102.
constexpr int kNetRemoveConnections = 1002;
constexpr int kNetAdd = 1003;
constexpr int kNetAddress = 1004;
constexpr int kNetAddMessage = 1056;  // what became of the host typed into kNetAddress
constexpr int kNetConnectionList = 1025;
constexpr int kNetKeepUp = 1036;
constexpr int kNetRemoveHost = 1037;
constexpr int kNetConnect = 1038;
constexpr int kNetGetMore = 1039;
constexpr int kNetClearHosts = 1040;
constexpr int kNetHostList = 1043;
constexpr int kNetMessages = 1044;
constexpr int kNetLocalSearches = 1045;
constexpr int kNetRoutingErrors = 1046;
constexpr int kNetDropped = 1047;
constexpr int kNetDownloadCount = 1048;
constexpr int kNetUploadCount = 1049;
constexpr int kNetLocalDiscovery = 1060;  // "local discovery: on, N found"
constexpr int kNetPortMapping = 1065;     // "port mapping: TCP 6346 mapped on the gateway, ..."
// Uploads view, dialog 103.
constexpr int kUpKill = 1011;
constexpr int kUpClear = 1013;
constexpr int kUpList = 1017;
constexpr int kUpAutoClear = 1031;
// Search view, dialog 104.
constexpr int kSearchButton = 1006;
constexpr int kSearchQuery = 1007;
constexpr int kSearchResults = 1009;
constexpr int kSearchDownload = 1010;
constexpr int kSearchStream = 1016;
constexpr int kSearchMinSpeed = 1032;
constexpr int kSearchStatus = 1045;   // "Searching...", "%d item(s) found..."
constexpr int kSearchType = 1070;     // the file type filter: "Any", "Audio", ...
constexpr int kSearchMinSize = 1071;  // the smallest size shown, in the unit beside it
constexpr int kSearchMinUnit = 1072;  // "kB", "MB", "GB"
constexpr int kSearchMaxSize = 1073;  // the largest size shown
constexpr int kSearchMaxUnit = 1074;
constexpr int kSearchShown = 1075;  // "12 of 40 shown" while a filter hides rows
constexpr int kSearchOpen = 1076;   // opens the file found downloaded already
constexpr int kSearchGroup = 1080;  // one row per file with its sources
// Downloads view, dialog 105.
constexpr int kDlAbort = 1011;
constexpr int kDlList = 1012;
constexpr int kDlClear = 1013;
constexpr int kDlQueueList = 1014;
constexpr int kDlRemoveQueued = 1015;
constexpr int kDlResume = 1024;
constexpr int kDlMax = 1030;
constexpr int kDlAutoClear = 1031;
// Configuration view, dialog 106.
constexpr int kCfgExtensions = 1018;
constexpr int kCfgDownloadDirectory = 1019;
constexpr int kCfgSharedDirectories = 1020;
constexpr int kCfgAddDirectory = 1021;
constexpr int kCfgFilesScanned = 1022;
constexpr int kCfgRescan = 1023;
constexpr int kCfgForceIp = 1026;
constexpr int kCfgForcedAddress = 1027;
constexpr int kCfgResultLimit = 1028;
constexpr int kCfgPort = 1029;
constexpr int kCfgUpdatePort = 1033;
constexpr int kCfgPortStatus = 1034;
constexpr int kCfgSpeed = 1035;
constexpr int kCfgThrottle = 1041;
constexpr int kCfgMaxTtl = 1042;
constexpr int kCfgMyTtl = 1050;
constexpr int kCfgLocalDiscovery = 1061;
constexpr int kCfgUploadRate = 1062;
constexpr int kCfgPortMapping = 1063;
constexpr int kCfgExternalAddress = 1064;  // "External address: A.B.C.D (mapped on the gateway)"
// Monitor view, dialog 107.
constexpr int kMonEnable = 1052;
constexpr int kMonLimit = 1053;
constexpr int kMonList = 1054;
constexpr int kMonHint = 1055;
}  // namespace ids

}  // namespace tessorin
