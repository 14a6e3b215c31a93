/*
 * Holds the layout of the main window and its six views as constant tables, and answers lookups in
 * them. Each dialog has an array of controls, and the dialog table ties that array to a resource
 * number, a size, a font and dialog styles. A caller can get a dialog by its number, then a
 * control in it by id, and pass the number and the control on to get the text for a screen reader.
 * Control ids repeat between dialogs, so an id means something only together with its dialog's
 * number. The tables are compile-time constants, so the pointers and spans into them stay valid
 * and no call has to come before another.
 */
#include "ui/DialogTemplate.h"

#include <string_view>

namespace tessorin {

namespace {

using K = ControlKind;
// Short form that keeps the id column of the tables narrow. Many rows of one dialog share it, so
// it is not a key: code that must reach a control at run time needs a real id in that row.
constexpr int kNone = kNoControlId;
// Dialog units are measured in this font, so changing the name or the point size rescales every
// position and size in all seven dialogs, and captions may no longer fit their controls.
constexpr const char* kFont = "MS Sans Serif";
constexpr int kFontPoints = 8;

// The part that all the list views have in common. Each row adds its own header style:
// kStyleClickableHeaders for the search results, kStyleFixedHeaders for the others.
constexpr uint32_t kReportList = kStyleReport | kStyleMultiSelect | kStyleShowSelectionAlways;
// For the two text panels of the main window. They are edits of several lines that the user cannot
// change, 32 and 28 units high, so about four and three lines of 8 units.
constexpr uint32_t kPanel = kStyleMultiLine | kStyleReadOnly | kStyleBorder;

// The main window: the view list on the left, the summary panels below it, and the
// placeholder whose top-left corner is where the shown view sits.
constexpr ControlTemplate kMainControls[] = {
    {kNone, K::GroupBox, "Menu", 1, 0, 69, 72, kStyleNone},
    {ids::kMainViewList, K::ListBox, "", 5, 10, 60, 54,
     kStyleSingleSelect | kStyleNotify | kStyleVerticalScroll | kStyleBorder | kStyleTabStop},
    {kNone, K::Picture, "banner", 3, 81, 69, 28, kStyleNone},
    {kNone, K::GroupBox, "Connections:", 1, 112, 69, 48, kStyleNone},
    {ids::kMainConnectionCounts, K::Edit, "", 5, 124, 60, 32, kPanel},
    {kNone, K::GroupBox, "tessorinNet stats:", 1, 164, 69, 64, kStyleNone},
    {ids::kMainPingTotals, K::Edit, "", 5, 176, 60, 28, kPanel},
    {ids::kMainUpdate, K::PushButton, "Update", 5, 208, 60, 14, kStyleTabStop},
    {ids::kMainViewPlaceholder, K::Static, "", 73, 0, 386, 228, kStyleHidden},
};

// Row order is creation and tab order, so moving a row changes how the keyboard walks through the
// view. Two buttons here are captioned "Remove", one for connections and one for hosts; only their
// ids tell them apart. The six counters step down by 13 units (143, 156, ... 208), each label 2
// units below the top of its field, so a new counter needs the same step and a taller frame: the
// last field ends at 220 and the frame at 228.
constexpr ControlTemplate kNetworkControls[] = {
    {kNone, K::GroupBox, "tessorinNet connections", 0, 0, 235, 128, kStyleNone},
    {ids::kNetConnectionList, K::ListView, "", 6, 12, 223, 77, kReportList | kStyleFixedHeaders},
    {ids::kNetRemoveConnections, K::PushButton, "Remove", 6, 92, 50, 14, kStyleNone},
    {kNone, K::Static, "Try to keep at least", 75, 94, 64, 8, kStyleNone},
    {ids::kNetKeepUp, K::Edit, "", 143, 92, 24, 12, kStyleDigitsOnly},
    {kNone, K::Static, "connections up", 174, 94, 52, 8, kStyleNone},
    // Beside the peer protocol: how local discovery and port mapping stand.
    {ids::kNetLocalDiscovery, K::Static, "", 6, 108, 223, 8, kStyleNone},
    {ids::kNetPortMapping, K::Static, "", 6, 116, 223, 8, kStyleNone},
    {kNone, K::GroupBox, "tessorinNet host catcher", 240, 0, 144, 228, kStyleNone},
    {ids::kNetAdd, K::PushButton, "Add", 244, 12, 50, 14, kStyleDefaultButton},
    {kNone, K::Static, "Add a host:", 298, 15, 80, 8, kStyleNone},
    {ids::kNetAddress, K::Edit, "", 244, 29, 136, 14, kStyleAutoHorizontalScroll},
    {ids::kNetAddMessage, K::Static, "", 244, 45, 136, 8, kStyleNone},
    {ids::kNetHostList, K::ListBox, "", 244, 55, 136, 168,
     kStyleSingleSelect | kStyleNotify | kStyleVerticalScroll | kStyleBorder},
    {kNone, K::GroupBox, "", 175, 140, 61, 88, kStyleNone},
    {ids::kNetConnect, K::PushButton, "Connect", 180, 149, 50, 14, kStyleNone},
    {ids::kNetGetMore, K::PushButton, "Get More", 180, 169, 50, 14, kStyleNone},
    {ids::kNetRemoveHost, K::PushButton, "Remove", 180, 189, 50, 14, kStyleNone},
    {ids::kNetClearHosts, K::PushButton, "Clear", 180, 209, 50, 14, kStyleNone},
    {kNone, K::GroupBox, "Network information", 0, 132, 141, 96, kStyleNone},
    {kNone, K::Static, "tessorinNet messages:", 6, 145, 77, 8, kStyleNone},
    {ids::kNetMessages, K::Edit, "", 85, 143, 50, 12, kStyleReadOnly},
    {kNone, K::Static, "Searches to local DB:", 6, 158, 77, 8, kStyleNone},
    {ids::kNetLocalSearches, K::Edit, "", 85, 156, 50, 12, kStyleReadOnly},
    {kNone, K::Static, "Routing errors:", 6, 171, 77, 8, kStyleNone},
    {ids::kNetRoutingErrors, K::Edit, "", 85, 169, 50, 12, kStyleReadOnly},
    {kNone, K::Static, "Dropped messages:", 6, 184, 77, 8, kStyleNone},
    {ids::kNetDropped, K::Edit, "", 85, 182, 50, 12, kStyleReadOnly},
    {kNone, K::Static, "Download count (files):", 6, 197, 77, 8, kStyleNone},
    {ids::kNetDownloadCount, K::Edit, "", 85, 195, 50, 12, kStyleReadOnly},
    {kNone, K::Static, "Upload count (files):", 6, 210, 77, 8, kStyleNone},
    {ids::kNetUploadCount, K::Edit, "", 85, 208, 50, 12, kStyleReadOnly},
};

// The list ends at 9 + 202 = 211 and the buttons fill 214 to 228, the full height of the view. A
// taller list or a second row of buttons needs room taken from elsewhere.
constexpr ControlTemplate kUploadsControls[] = {
    {kNone, K::Static, "Uploads:", 0, 0, 29, 8, kStyleNone},
    {ids::kUpList, K::ListView, "", 0, 9, 385, 202, kReportList | kStyleFixedHeaders},
    {ids::kUpKill, K::PushButton, "Kill selected", 0, 214, 84, 14, kStyleNone},
    {ids::kUpClear, K::PushButton, "Clear completed", 91, 214, 84, 14, kStyleNone},
    {ids::kUpAutoClear, K::CheckBox, "Auto clear completed uploads", 274, 214, 109, 10, kStyleNone},
};

// The filter row ends at 19 + 12 = 31 and the results start at 34, so the rows above the list are
// tightly packed. At the bottom the buttons and the status line share one row: Open ends at 186 +
// 28 = 214, the status starts at 218 and ends at 385, the width of the view. The combo boxes start
// empty, because a control template has no field for entries; they have to be filled after the
// dialog is built.
constexpr ControlTemplate kSearchControls[] = {
    {ids::kSearchQuery, K::Edit, "", 0, 1, 187, 14, kStyleAutoHorizontalScroll},
    {ids::kSearchButton, K::PushButton, "Search", 192, 1, 50, 14, kStyleDefaultButton},
    {ids::kSearchMinSpeed, K::Edit, "", 360, 1, 21, 12, kStyleDigitsOnly},
    {kNone, K::Static, "Min connection speed (kbps)", 262, 4, 95, 8, kStyleNone},
    // The filters: they choose among the rows found, the Query stays as it was sent.
    {kNone, K::Static, "Type:", 0, 21, 20, 8, kStyleNone},
    {ids::kSearchType, K::ComboBox, "", 22, 19, 50, 12, kStyleTabStop},
    {kNone, K::Static, "Size from", 78, 21, 32, 8, kStyleNone},
    {ids::kSearchMinSize, K::Edit, "", 112, 19, 28, 12, kStyleDigitsOnly},
    {ids::kSearchMinUnit, K::ComboBox, "", 142, 19, 28, 12, kStyleTabStop},
    {kNone, K::Static, "to", 174, 21, 9, 8, kStyleNone},
    {ids::kSearchMaxSize, K::Edit, "", 185, 19, 28, 12, kStyleDigitsOnly},
    {ids::kSearchMaxUnit, K::ComboBox, "", 215, 19, 28, 12, kStyleTabStop},
    {ids::kSearchShown, K::Static, "", 249, 21, 60, 8, kStyleNone},
    // How the rows are made, in the row under the query.
    {ids::kSearchGroup, K::CheckBox, "Group by file", 318, 20, 64, 10, kStyleNone},
    {ids::kSearchResults, K::ListView, "", 0, 34, 385, 177, kReportList | kStyleClickableHeaders},
    {ids::kSearchDownload, K::PushButton, "Download selected files", 0, 214, 89, 14, kStyleNone},
    {ids::kSearchStream, K::PushButton, "Stream selected files", 93, 214, 89, 14, kStyleNone},
    // Opens the file the last Download found downloaded already.
    {ids::kSearchOpen, K::PushButton, "Open", 186, 214, 28, 14, kStyleNone},
    // The search's status line, in the free room beside the buttons.
    {ids::kSearchStatus, K::Static, "", 218, 217, 167, 8, kStyleNone},
};

// Two frames carry the caption "Downloads", one around the list and one around the Max field.
// Neither has an id, so findControl cannot return them. Remove selected acts on the queue but
// stands outside its frame, ending at 4 + 66 = 70 while the frame starts at 75.
constexpr ControlTemplate kDownloadsControls[] = {
    {kNone, K::GroupBox, "Downloads", 0, 0, 384, 102, kStyleNone},
    {ids::kDlList, K::ListView, "", 4, 10, 375, 87, kReportList | kStyleFixedHeaders},
    {ids::kDlResume, K::PushButton, "Resume selected", 0, 104, 65, 14, kStyleNone},
    {ids::kDlAbort, K::PushButton, "Abort selected", 0, 120, 65, 14, kStyleNone},
    {ids::kDlClear, K::PushButton, "Clear completed", 0, 136, 65, 14, kStyleNone},
    {ids::kDlAutoClear, K::CheckBox, "Auto clear", 6, 153, 45, 10, kStyleNone},
    {kNone, K::GroupBox, "Downloads", 0, 165, 57, 28, kStyleNone},
    {kNone, K::Static, "Max:", 6, 177, 18, 8, kStyleNone},
    {ids::kDlMax, K::Edit, "", 25, 175, 25, 12, kStyleDigitsOnly},
    {kNone, K::GroupBox, "Download queue", 75, 104, 309, 124, kStyleNone},
    {ids::kDlQueueList, K::ListView, "", 81, 115, 298, 108, kReportList | kStyleFixedHeaders},
    {ids::kDlRemoveQueued, K::PushButton, "Remove selected", 4, 214, 66, 14, kStyleNone},
};

// Some captions are only initial text: "Files Scanned:" and "Current: 6346" have ids so that code
// can replace them, while "Default: 6346" and "Disable: 0" have none and stay as written. The
// download directory is a button with an empty caption, left-aligned because it shows a path. The
// line break in the Searches label splits it into two lines, which its height of 18 allows for.
// Mind the units: the connection speed is in Kbps (bits), the upload rate in kB/s (bytes), a
// factor of eight apart.
constexpr ControlTemplate kConfigControls[] = {
    {kNone, K::GroupBox, "Search Extensions", 0, 0, 384, 35, kStyleNone},
    {ids::kCfgExtensions, K::Edit, "", 6, 12, 373, 14, kStyleAutoHorizontalScroll},
    {kNone, K::GroupBox, "Download Directory", 0, 40, 252, 35, kStyleNone},
    {ids::kCfgDownloadDirectory, K::PushButton, "", 6, 52, 240, 14, kStyleLeftAligned},
    {kNone, K::GroupBox, "Shared Files Directory", 0, 80, 252, 55, kStyleNone},
    {ids::kCfgSharedDirectories, K::Edit, "", 6, 95, 240, 14, kStyleAutoHorizontalScroll},
    {ids::kCfgAddDirectory, K::PushButton, "Add directory", 6, 113, 50, 14, kStyleNone},
    {ids::kCfgFilesScanned, K::Static, "Files Scanned:", 109, 116, 88, 8, kStyleNone},
    {ids::kCfgRescan, K::PushButton, "Rescan", 198, 113, 47, 14, kStyleNone},
    {kNone, K::GroupBox, "Local IP", 0, 140, 252, 35, kStyleNone},
    {ids::kCfgForceIp, K::CheckBox, "Force local IP to:", 6, 152, 67, 10, kStyleNone},
    {ids::kCfgForcedAddress, K::Edit, "", 75, 151, 165, 12, kStyleAutoHorizontalScroll},
    {ids::kCfgExternalAddress, K::Static, "", 6, 165, 240, 8, kStyleNone},
    {kNone, K::GroupBox, "Searches", 0, 179, 146, 49, kStyleNone},
    {kNone, K::Static, "This limits how many results are\nreturned to people searching your files",
     6, 191, 127, 18, kStyleCentered},
    {kNone, K::Static, "Limit search results to", 6, 214, 68, 8, kStyleNone},
    {ids::kCfgResultLimit, K::Edit, "", 77, 212, 22, 12, kStyleDigitsOnly},
    {kNone, K::Static, "items", 105, 214, 22, 8, kStyleNone},
    {kNone, K::GroupBox, "Listen port", 262, 40, 122, 45, kStyleNone},
    {ids::kCfgPort, K::Edit, "", 270, 49, 40, 14, kStyleDigitsOnly},
    {ids::kCfgUpdatePort, K::PushButton, "Update", 270, 67, 40, 14, kStyleNone},
    {ids::kCfgPortStatus, K::Static, "Current: 6346", 327, 50, 52, 8, kStyleNone},
    {kNone, K::Static, "Default: 6346", 327, 60, 44, 8, kStyleNone},
    {kNone, K::Static, "Disable: 0", 327, 70, 39, 8, kStyleNone},
    {kNone, K::GroupBox, "Connection speed", 262, 90, 122, 45, kStyleNone},
    {ids::kCfgSpeed, K::Edit, "", 270, 100, 28, 12, kStyleDigitsOnly},
    {kNone, K::Static, "Kbps", 302, 103, 17, 8, kStyleNone},
    {ids::kCfgThrottle, K::CheckBox, "Throttle uploads", 270, 116, 67, 10, kStyleNone},
    {ids::kCfgUploadRate, K::Edit, "", 339, 115, 24, 12, kStyleDigitsOnly},
    {kNone, K::Static, "kB/s", 366, 117, 16, 8, kStyleNone},
    {kNone, K::GroupBox, "tessorinNet TTL  (Default is 7)", 262, 140, 122, 35, kStyleNone},
    {kNone, K::Static, "Max TTL", 270, 160, 31, 8, kStyleNone},
    {ids::kCfgMaxTtl, K::Edit, "", 304, 157, 15, 12, kStyleDigitsOnly},
    {kNone, K::Static, "My TTL", 331, 160, 26, 8, kStyleNone},
    {ids::kCfgMyTtl, K::Edit, "", 361, 157, 15, 12, kStyleDigitsOnly},
    {ids::kCfgLocalDiscovery, K::CheckBox, "Find servents on the local network", 152, 181, 125, 10,
     kStyleNone},
    {ids::kCfgPortMapping, K::CheckBox, "Map port on router", 282, 181, 100, 10, kStyleNone},
    {kNone, K::Picture, "logo", 185, 196, 146, 28, kStyleNone},
};

// The hint starts empty and has the room between the check box and "Show last": 98 + 190 = 288,
// just short of 291. A longer hint would need the controls to its right moved.
constexpr ControlTemplate kMonitorControls[] = {
    {ids::kMonEnable, K::CheckBox, "Search monitor enabled", 4, 3, 91, 10, kStyleNone},
    {ids::kMonHint, K::Static, "", 98, 3, 190, 8, kStyleNone},
    {kNone, K::Static, "Show last", 291, 3, 32, 8, kStyleNone},
    {ids::kMonLimit, K::Edit, "", 326, 1, 21, 12, kStyleDigitsOnly},
    {kNone, K::Static, "searches", 351, 3, 30, 8, kStyleNone},
    {ids::kMonList, K::ListBox, "", 0, 17, 385, 211,
     kStyleSingleSelect | kStyleNotify | kStyleVerticalScroll | kStyleBorder},
};

// Names follow the label or frame that shows beside the control on screen, without its colon.
constexpr AccessibleText kAccessibleTexts[] = {
    {kMainWindowDialog, ids::kMainViewList, "", "Views",
     "The window's six views; choose one to show it"},
    {kMainWindowDialog, ids::kMainConnectionCounts, "", "Connections",
     "How many links, downloads and uploads are open"},
    {kMainWindowDialog, ids::kMainPingTotals, "", "tessorinNet stats",
     "Hosts, files and size that the last Update reached"},
    {kMainWindowDialog, kNoControlId, "banner", "tessorin", "The program's banner"},
    {kNetworkViewDialog, ids::kNetConnectionList, "", "tessorinNet connections",
     "The links to other servents, with their state and messages"},
    {kNetworkViewDialog, ids::kNetKeepUp, "", "Connections to keep up",
     "Try to keep at least this many connections up"},
    {kNetworkViewDialog, ids::kNetAddress, "", "Host to add",
     "Address and port of a host; Add puts it in the host catcher"},
    {kNetworkViewDialog, ids::kNetHostList, "", "tessorinNet host catcher",
     "Known hosts; Connect opens a link to the selected one"},
    {kNetworkViewDialog, ids::kNetMessages, "", "tessorinNet messages",
     "Messages received from the tessorinNet"},
    {kNetworkViewDialog, ids::kNetLocalSearches, "", "Searches to local DB",
     "Searches answered from the shared files"},
    {kNetworkViewDialog, ids::kNetRoutingErrors, "", "Routing errors",
     "Messages that could not be routed"},
    {kNetworkViewDialog, ids::kNetDropped, "", "Dropped messages", "Messages this servent dropped"},
    {kNetworkViewDialog, ids::kNetDownloadCount, "", "Download count (files)",
     "Files downloaded in this run"},
    {kNetworkViewDialog, ids::kNetUploadCount, "", "Upload count (files)",
     "Files requested from this servent in this run"},
    {kUploadsViewDialog, ids::kUpList, "", "Uploads",
     "Files other servents download from this one"},
    {kSearchViewDialog, ids::kSearchQuery, "", "Search for",
     "Words to search the tessorinNet for; Return searches"},
    {kSearchViewDialog, ids::kSearchMinSpeed, "", "Min connection speed (kbps)",
     "Results from slower servents are not shown"},
    {kSearchViewDialog, ids::kSearchResults, "", "Search results",
     "Files found; Return downloads the selected ones"},
    {kSearchViewDialog, ids::kSearchStatus, "", "Search status", "How the search is going"},
    {kSearchViewDialog, ids::kSearchType, "", "File type",
     "Show only the results of this kind, told by the file's extension"},
    {kSearchViewDialog, ids::kSearchMinSize, "", "Smallest size",
     "Hide the results smaller than this; empty for no lower bound"},
    {kSearchViewDialog, ids::kSearchMinUnit, "", "Unit of the smallest size", "kB, MB or GB"},
    {kSearchViewDialog, ids::kSearchMaxSize, "", "Largest size",
     "Hide the results larger than this; empty for no upper bound"},
    {kSearchViewDialog, ids::kSearchMaxUnit, "", "Unit of the largest size", "kB, MB or GB"},
    {kSearchViewDialog, ids::kSearchShown, "", "Results shown",
     "How many of the results the filters let through"},
    {kSearchViewDialog, ids::kSearchGroup, "", "Group by file",
     "One row per file with the number of hosts holding it; off, one row per result"},
    {kDownloadsViewDialog, ids::kDlList, "", "Downloads",
     "Files being downloaded, with their progress"},
    {kDownloadsViewDialog, ids::kDlMax, "", "Max downloads",
     "Most downloads at once; the rest wait in the queue"},
    {kDownloadsViewDialog, ids::kDlQueueList, "", "Download queue",
     "Files waiting for a download slot"},
    {kConfigViewDialog, ids::kCfgExtensions, "", "Search Extensions",
     "Extensions of the files shared, separated by semicolons"},
    {kConfigViewDialog, ids::kCfgDownloadDirectory, "", "Download Directory",
     "Where downloads are saved; press to choose another directory"},
    {kConfigViewDialog, ids::kCfgSharedDirectories, "", "Shared Files Directory",
     "Directories whose files are shared, separated by semicolons"},
    {kConfigViewDialog, ids::kCfgFilesScanned, "", "Files scanned",
     "How many shared files the last scan found"},
    {kConfigViewDialog, ids::kCfgForcedAddress, "", "Forced local IP",
     "The address announced while Force local IP is ticked"},
    {kConfigViewDialog, ids::kCfgResultLimit, "", "Limit search results to",
     "This limits how many results are returned to people searching your files"},
    {kConfigViewDialog, ids::kCfgPort, "", "Listen port",
     "Port for incoming links and uploads (default 6346, 0 disables); Update applies it"},
    {kConfigViewDialog, ids::kCfgPortStatus, "", "Current port", "The port listened on now"},
    {kConfigViewDialog, ids::kCfgSpeed, "", "Connection speed (Kbps)",
     "The speed announced in search results"},
    {kConfigViewDialog, ids::kCfgUploadRate, "", "Throttle uploads to (kB/s)",
     "Kilobytes per second all uploads together send while Throttle uploads is ticked"},
    {kConfigViewDialog, ids::kCfgMaxTtl, "", "Max TTL",
     "Most hops a message from another servent may still travel"},
    {kConfigViewDialog, ids::kCfgMyTtl, "", "My TTL", "Hops this servent's own messages travel"},
    {kConfigViewDialog, kNoControlId, "logo", "tessorin logo", "The program's logo"},
    {kMonitorViewDialog, ids::kMonLimit, "", "Searches shown",
     "Show this many of the last searches"},
    {kMonitorViewDialog, ids::kMonList, "", "Search monitor",
     "Searches other servents sent through this one"},
};

// Styles of the main window alone. It leaves out kDialogChild, which the six views carry instead
// of all of these.
constexpr uint32_t kTopLevel =
    kDialogCaptionBar | kDialogSystemMenu | kDialogMinimizeBox | kDialogCentered;

// Rows stand in order of resource number, 101 to 107, which allDialogTemplates promises to its
// callers. Each row keeps a span over its control array, not a copy, so the array must be defined
// above and live as long as this table; its length is taken from the array, so adding a control
// needs no count changed. The main window's placeholder is 386 by 228 at x 73, which holds the
// widest view (386) and ends at 459 of 460. A view made larger needs the placeholder and the main
// window enlarged too.
constexpr DialogTemplate kDialogs[] = {
    {kMainWindowDialog, "tessorin", 460, 230, kFont, kFontPoints, kTopLevel, kMainControls},
    {kNetworkViewDialog, "", 386, 228, kFont, kFontPoints, kDialogChild, kNetworkControls},
    {kUploadsViewDialog, "", 385, 228, kFont, kFontPoints, kDialogChild, kUploadsControls},
    {kSearchViewDialog, "", 385, 228, kFont, kFontPoints, kDialogChild, kSearchControls},
    {kDownloadsViewDialog, "", 385, 228, kFont, kFontPoints, kDialogChild, kDownloadsControls},
    {kConfigViewDialog, "", 385, 228, kFont, kFontPoints, kDialogChild, kConfigControls},
    {kMonitorViewDialog, "", 385, 228, kFont, kFontPoints, kDialogChild, kMonitorControls},
};

}  // namespace

// Searches the controls in table order and returns the first match, so an id must be unique within
// one dialog. The pointer leads into the control array behind the span, not into this object, so
// it stays valid even if this template was a copy.
const ControlTemplate* DialogTemplate::findControl(int id) const {
    // Without this check the loop would match the first frame or label that has no id: in the main
    // window, asking for -1 would return the "Menu" frame.
    if (id == kNoControlId) return nullptr;
    // Bound by reference because the address of the element is returned; a copy would be gone once
    // the loop ends.
    for (const ControlTemplate& control : controls) {
        if (control.id == id) return &control;
    }
    // Also the result for an id that belongs to another dialog, such as kMonList asked of the
    // uploads view.
    return nullptr;
}

// Compares numbers row by row instead of computing an index from 101, so a gap in the numbering
// would do no harm. The number 107 gives the monitor view here, although kApplicationIcon has the
// same value. Callers must be ready for null, for example on 108.
const DialogTemplate* findDialogTemplate(int resource) {
    for (const DialogTemplate& dialog : kDialogs) {
        if (dialog.resource == resource) return &dialog;
    }
    return nullptr;
}

// The array turns into a span that carries its length, so a dialog added to the table shows up
// here by itself.
std::span<const DialogTemplate> allDialogTemplates() {
    return kDialogs;
}

// Finds the entry by dialog and then by id, or by image name for a picture without an id. A
// control template does not know which dialog it belongs to, so the caller must pass the resource
// of the dialog the control came from; a wrong one can give null or the text of another control.
const AccessibleText* findAccessibleText(int resource, const ControlTemplate& control) {
    for (const AccessibleText& text : kAccessibleTexts) {
        // Needed because ids repeat between dialogs. For example, 1045 is kNetLocalSearches in
        // dialog 102 and kSearchStatus in dialog 104; without this test the search status would be
        // announced as "Searches to local DB", whose entry comes first.
        if (text.resource != resource) continue;
        // The conditional covers the whole rest of the test: a control with an id is matched by id
        // alone, one without must be a picture whose caption equals the image name. The kind test
        // matters because entries with an id have an empty image: the frame without a caption in
        // the network view would otherwise match the first entry of dialog 102 and be named
        // "tessorinNet connections". For the same reason a picture without an id must have a
        // caption. Using string_view compares the characters, not the addresses of the two
        // strings.
        if (control.id != kNoControlId ? text.id == control.id
                                       : control.kind == ControlKind::Picture &&
                                             std::string_view(text.image) == control.caption) {
            return &text;
        }
    }
    // The normal result for a control such as the Search button, which has no entry because its
    // caption already names it.
    return nullptr;
}

// Entries come in table order, grouped by dialog. Those for pictures have kNoControlId, so code
// that walks the list must use the image name for them and cannot look them up with findControl.
std::span<const AccessibleText> allAccessibleTexts() {
    return kAccessibleTexts;
}

}  // namespace tessorin
