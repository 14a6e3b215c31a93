#pragma once
#include <cstdint>
#include <string>

#include "peer/Location.h"
#include "platform/Files.h"

// Every key of the settings file, each declared once with its type and its one default. The
// values are read and written through `Settings` (servent/Settings.h) with these names only;
// no other code names a key. Keys compare on their first 16 characters (the settings file's
// rule), so no two keys here may share them, in any case.
namespace tessorin {

// A number; the file keeps it as decimal text, and a text beyond 32 bits wraps around.
struct IntSetting {
    const char* key;
    int32_t defaultValue;
};

// A switch, kept in the file as 1 or 0; any number other than 0 reads as on.
struct BoolSetting {
    const char* key;
    bool defaultValue;
};

// A text of at most 2047 characters.
struct TextSetting {
    const char* key;
    const char* defaultValue;
};

// A text whose default is found on this machine when it is needed (a folder of the user's).
struct FoundTextSetting {
    const char* key;
    std::string (*defaultValue)();
};

// A switch whose default depends on the front end: the headless servent's or the desktop's.
struct FrontEndBoolSetting {
    const char* key;
    bool headlessDefault;
    bool desktopDefault;
};

// The width of one column of a view's list, in hundred-thousandths of the list's usable width.
struct ColumnWidthSetting {
    const char* key;
    int32_t defaultWidth;
};

// The values the services act on, loaded from their settings when the view that shows them
// is created (`Settings::load`); until then each has its default.
enum class LiveSlot : uint8_t {
    MyTtl,
    ForceIp,
    ForcedIpAddress,
    ConnectionSpeed,
    MaxLocalResults,
    ThrottleUploads,
    MonitorSearches,
    MonitorLimit,
    KeepUpLinks,
    MaxDownloads,
    Count
};

struct LiveIntSetting {
    const char* key;
    int32_t defaultValue;
    LiveSlot slot;
};

struct LiveBoolSetting {
    const char* key;
    bool defaultValue;
    LiveSlot slot;
};

// The default shared extensions.
inline constexpr const char* kDefaultExtensions =
    "mp3;mp2;mp1;mpg;vqf;avi;mpeg;wav;mod;voc;it;xm;s3m;stm;wma;mov;asf;zip;rar";

namespace setting {

// The servent and its start-up.
inline constexpr TextSetting ClientId{"clientid128", ""};  // 32 upper-case hex digits
inline constexpr IntSetting MaxTtl{"maxttl2", 7};          // most TTL a forwarded message keeps
inline constexpr IntSetting Port{"port", kDefaultPort};
inline constexpr TextSetting SharedDirectories{"databasepath", ""};  // ';' between directories
inline constexpr TextSetting Extensions{"extlist", kDefaultExtensions};
// The download directory: the desktop folder, or the download folder when there is none.
inline constexpr FoundTextSetting DownloadPath{"downloadpath", &platform::desktopDirectory};
// How many other names ("name (1).ext" ...) a download tries when files of another origin
// hold its name.
inline constexpr IntSetting OtherNames{"dlaltnames", 99};

// Values in effect for the services.
inline constexpr LiveIntSetting MyTtl{"myttl2", 7, LiveSlot::MyTtl};
inline constexpr LiveBoolSetting ForceIp{"forceip", false, LiveSlot::ForceIp};
// The forced address in network order; -1 (no address) leaves the own address announced.
inline constexpr LiveIntSetting ForcedIpAddress{"forceip_addr", -1, LiveSlot::ForcedIpAddress};
inline constexpr LiveIntSetting ConnectionSpeed{"conspeed", 28, LiveSlot::ConnectionSpeed};
inline constexpr LiveIntSetting MaxLocalResults{"maxlsres", 64, LiveSlot::MaxLocalResults};
inline constexpr LiveBoolSetting ThrottleUploads{"throttle", false, LiveSlot::ThrottleUploads};
inline constexpr LiveBoolSetting MonitorSearches{"searchmon", false, LiveSlot::MonitorSearches};
inline constexpr LiveIntSetting MonitorLimit{"searchmon_num", 32, LiveSlot::MonitorLimit};
inline constexpr LiveIntSetting KeepUpLinks{"keepupnet", 4, LiveSlot::KeepUpLinks};
inline constexpr LiveIntSetting MaxDownloads{"maxdl", 4, LiveSlot::MaxDownloads};

// The bounds on connections (servent/ConnectionLimits.h), read once at start-up.
inline constexpr IntSetting AcceptPerTick{"acceptpertick", 256};
inline constexpr IntSetting ListenBacklog{"listenbacklog", 1024};
inline constexpr IntSetting MaxPendingPerAddress{"maxpendingperip", 8};
inline constexpr IntSetting MaxPending{"maxpending", 64};
inline constexpr IntSetting PendingTimeout{"pendingtimeout", 30};
inline constexpr IntSetting PushTimeout{"pushtimeout", 30};
inline constexpr IntSetting StallTimeout{"stalltimeout", 60};
inline constexpr IntSetting ConnectTimeout{"connecttimeout", 10};
inline constexpr IntSetting LinkQueueBytes{"linkqueuebytes", 262144};
inline constexpr IntSetting MaxPeerLinks{"maxlinks", 32};
inline constexpr IntSetting PushesPerLink{"pushesperlink", 20};
// Flow control on peer links: what one link may deliver per tick, and what it may hold
// received (1 message per tick: one message framed at a time, nothing held).
inline constexpr IntSetting LinkMessagesPerTick{"linkmsgspertick", 64};
inline constexpr IntSetting LinkBytesPerTick{"linkbytespertick", 65536};
inline constexpr IntSetting LinkReceivedMessages{"linkinqueue", 1024};
inline constexpr IntSetting LinkReceivedBytes{"linkinbytes", 524288};
inline constexpr IntSetting RequestMaxAge{"requestmaxage", 2000};  // milliseconds
// Downloads: connections open to one host at once, and seconds before a busy source is asked
// again.
inline constexpr IntSetting DownloadsPerHost{"maxdlperhost", 4};
inline constexpr IntSetting BusyRetrySeconds{"busyretry", 5};
inline constexpr IntSetting MaxLinksPerAddress{"maxlinksperip", 4};
inline constexpr IntSetting IdleLinkSeconds{"idlelinktimeout", 120};
inline constexpr IntSetting PushDialsPerAddress{"pushdialsperip", 3};
inline constexpr BoolSetting LinksOutsideShares{"linksoutside", false};
inline constexpr IntSetting WebHeadTimeout{"webheadtimeout", 10};
inline constexpr IntSetting WebStrangersPerAddress{"webperip", 8};
inline constexpr IntSetting WebStrangers{"webstrangers", 32};
inline constexpr IntSetting LogLinesPerAddress{"loglinesperip", 10};
inline constexpr IntSetting LogLines{"loglines", 300};

// Beside the peer protocol: finding servents on the local network (DNS-SD through the
// system's avahi-daemon).
inline constexpr BoolSetting LocalDiscovery{"localdiscovery", true};

// The views.
inline constexpr IntSetting SelectedView{"SelectedWnd", 0};
inline constexpr BoolSetting AutoClearUploads{"autoclearul", false};
inline constexpr BoolSetting AutoClearDownloads{"autocleardl", false};
inline constexpr IntSetting SearchMinSpeed{"srch_minspeed", 0};
inline constexpr IntSetting SearchSortColumn{"srlv_sc", 0};
inline constexpr IntSetting SearchSortDirection{"srlv_sm", 1};  // 1 rising, -1 falling

// The widths of the lists' columns.
namespace width {
inline constexpr ColumnWidthSetting NetworkHost{"nlvw_w1", 35000};
inline constexpr ColumnWidthSetting NetworkType{"nlvw_w2", 20000};
inline constexpr ColumnWidthSetting NetworkInfo{"nlvw_w3", 45000};
inline constexpr ColumnWidthSetting UploadFile{"slvw_w1", 50000};
inline constexpr ColumnWidthSetting UploadHost{"slvw_w2", 30000};
inline constexpr ColumnWidthSetting UploadStatus{"slvw_w3", 20000};
inline constexpr ColumnWidthSetting DownloadFile{"rlvw_w1", 50000};
inline constexpr ColumnWidthSetting DownloadSize{"rlvw_w2", 20000};
inline constexpr ColumnWidthSetting DownloadStatus{"rlvw_w3", 30000};
inline constexpr ColumnWidthSetting DownloadLocation{"rlvw_w4", 0};
inline constexpr ColumnWidthSetting QueueFile{"rlvw_w1q", 70000};
inline constexpr ColumnWidthSetting QueueSize{"rlvw_w2q", 30000};
inline constexpr ColumnWidthSetting QueueLocation{"rlvw_w3q", 0};
inline constexpr ColumnWidthSetting SearchFile{"srlv_c1w", 45000};
inline constexpr ColumnWidthSetting SearchSize{"srlv_c2w", 15000};
inline constexpr ColumnWidthSetting SearchSpeed{"srlv_c3w", 15000};
inline constexpr ColumnWidthSetting SearchLocation{"srlv_c4w", 0};
inline constexpr ColumnWidthSetting SearchHost{"srlv_c5w", 25000};
}  // namespace width

// The web interface.
inline constexpr FrontEndBoolSetting WebEnabled{"webenabled", true, false};
inline constexpr TextSetting WebAddress{"webaddress", "127.0.0.1"};
inline constexpr IntSetting WebPort{"webport", 6347};

// The desktop window: its place and size (kept when it closes), its questions.
inline constexpr int32_t kWindowPlaceNotSet = -1000000;
inline constexpr IntSetting WindowLeft{"wnd_left", kWindowPlaceNotSet};
inline constexpr IntSetting WindowTop{"wnd_top", kWindowPlaceNotSet};
inline constexpr IntSetting WindowWidth{"wnd_width", 0};
inline constexpr IntSetting WindowHeight{"wnd_height", 0};
inline constexpr BoolSetting NotifyDownloads{"notifydl", true};
inline constexpr BoolSetting AskBeforeQuit{"askquit", true};
// Start with the window in the notification area (or minimised where there is none).
inline constexpr BoolSetting StartMinimised{"startminimised", false};

}  // namespace setting

// One line of the table, for whoever needs the whole list (the tests that keep it sound).
enum class SettingType { Int, Bool, Text, ColumnWidth };
struct SettingEntry {
    const char* key;
    SettingType type;
};

constexpr SettingEntry entryOf(const IntSetting& s) {
    return {s.key, SettingType::Int};
}
constexpr SettingEntry entryOf(const BoolSetting& s) {
    return {s.key, SettingType::Bool};
}
constexpr SettingEntry entryOf(const TextSetting& s) {
    return {s.key, SettingType::Text};
}
constexpr SettingEntry entryOf(const FoundTextSetting& s) {
    return {s.key, SettingType::Text};
}
constexpr SettingEntry entryOf(const FrontEndBoolSetting& s) {
    return {s.key, SettingType::Bool};
}
constexpr SettingEntry entryOf(const ColumnWidthSetting& s) {
    return {s.key, SettingType::ColumnWidth};
}
constexpr SettingEntry entryOf(const LiveIntSetting& s) {
    return {s.key, SettingType::Int};
}
constexpr SettingEntry entryOf(const LiveBoolSetting& s) {
    return {s.key, SettingType::Bool};
}

// Every setting above, in the order declared.
inline constexpr SettingEntry kSettingsTable[] = {
    entryOf(setting::ClientId),
    entryOf(setting::MaxTtl),
    entryOf(setting::Port),
    entryOf(setting::SharedDirectories),
    entryOf(setting::Extensions),
    entryOf(setting::DownloadPath),
    entryOf(setting::OtherNames),
    entryOf(setting::MyTtl),
    entryOf(setting::ForceIp),
    entryOf(setting::ForcedIpAddress),
    entryOf(setting::ConnectionSpeed),
    entryOf(setting::MaxLocalResults),
    entryOf(setting::ThrottleUploads),
    entryOf(setting::MonitorSearches),
    entryOf(setting::MonitorLimit),
    entryOf(setting::KeepUpLinks),
    entryOf(setting::MaxDownloads),
    entryOf(setting::AcceptPerTick),
    entryOf(setting::ListenBacklog),
    entryOf(setting::MaxPendingPerAddress),
    entryOf(setting::MaxPending),
    entryOf(setting::PendingTimeout),
    entryOf(setting::PushTimeout),
    entryOf(setting::StallTimeout),
    entryOf(setting::ConnectTimeout),
    entryOf(setting::LinkQueueBytes),
    entryOf(setting::MaxPeerLinks),
    entryOf(setting::PushesPerLink),
    entryOf(setting::LinkMessagesPerTick),
    entryOf(setting::LinkBytesPerTick),
    entryOf(setting::LinkReceivedMessages),
    entryOf(setting::LinkReceivedBytes),
    entryOf(setting::RequestMaxAge),
    entryOf(setting::DownloadsPerHost),
    entryOf(setting::BusyRetrySeconds),
    entryOf(setting::MaxLinksPerAddress),
    entryOf(setting::IdleLinkSeconds),
    entryOf(setting::PushDialsPerAddress),
    entryOf(setting::LinksOutsideShares),
    entryOf(setting::WebHeadTimeout),
    entryOf(setting::WebStrangersPerAddress),
    entryOf(setting::WebStrangers),
    entryOf(setting::LogLinesPerAddress),
    entryOf(setting::LogLines),
    entryOf(setting::LocalDiscovery),
    entryOf(setting::SelectedView),
    entryOf(setting::AutoClearUploads),
    entryOf(setting::AutoClearDownloads),
    entryOf(setting::SearchMinSpeed),
    entryOf(setting::SearchSortColumn),
    entryOf(setting::SearchSortDirection),
    entryOf(setting::width::NetworkHost),
    entryOf(setting::width::NetworkType),
    entryOf(setting::width::NetworkInfo),
    entryOf(setting::width::UploadFile),
    entryOf(setting::width::UploadHost),
    entryOf(setting::width::UploadStatus),
    entryOf(setting::width::DownloadFile),
    entryOf(setting::width::DownloadSize),
    entryOf(setting::width::DownloadStatus),
    entryOf(setting::width::DownloadLocation),
    entryOf(setting::width::QueueFile),
    entryOf(setting::width::QueueSize),
    entryOf(setting::width::QueueLocation),
    entryOf(setting::width::SearchFile),
    entryOf(setting::width::SearchSize),
    entryOf(setting::width::SearchSpeed),
    entryOf(setting::width::SearchLocation),
    entryOf(setting::width::SearchHost),
    entryOf(setting::WebEnabled),
    entryOf(setting::WebAddress),
    entryOf(setting::WebPort),
    entryOf(setting::WindowLeft),
    entryOf(setting::WindowTop),
    entryOf(setting::WindowWidth),
    entryOf(setting::WindowHeight),
    entryOf(setting::NotifyDownloads),
    entryOf(setting::AskBeforeQuit),
    entryOf(setting::StartMinimised),
};

}  // namespace tessorin
