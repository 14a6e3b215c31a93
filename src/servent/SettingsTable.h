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

// How the file keeps a setting's value: what the table of every setting records of each.
enum class SettingType { Int, Bool, Text, ColumnWidth };

// A number; the file keeps it as decimal text, and a text beyond 32 bits wraps around.
struct IntSetting {
    static constexpr SettingType kType = SettingType::Int;
    const char* key;
    int32_t defaultValue;
};

// A switch, kept in the file as 1 or 0; any number other than 0 reads as on.
struct BoolSetting {
    static constexpr SettingType kType = SettingType::Bool;
    const char* key;
    bool defaultValue;
};

// A text of at most 2047 characters.
struct TextSetting {
    static constexpr SettingType kType = SettingType::Text;
    const char* key;
    const char* defaultValue;
};

// A text whose default is found on this machine when it is needed (a folder of the user's).
struct FoundTextSetting {
    static constexpr SettingType kType = SettingType::Text;
    const char* key;
    std::string (*defaultValue)();
};

// A switch whose default depends on the front end: the headless servent's or the desktop's.
struct FrontEndBoolSetting {
    static constexpr SettingType kType = SettingType::Bool;
    const char* key;
    bool headlessDefault;
    bool desktopDefault;
};

// The width of one column of a view's list, in hundred-thousandths of the list's usable width.
struct ColumnWidthSetting {
    static constexpr SettingType kType = SettingType::ColumnWidth;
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
    UploadRate,
    Count
};

struct LiveIntSetting {
    static constexpr SettingType kType = SettingType::Int;
    const char* key;
    int32_t defaultValue;
    LiveSlot slot;
};

struct LiveBoolSetting {
    static constexpr SettingType kType = SettingType::Bool;
    const char* key;
    bool defaultValue;
    LiveSlot slot;
};

// The default shared extensions.
inline constexpr const char* kDefaultExtensions =
    "mp3;mp2;mp1;mpg;vqf;avi;mpeg;wav;mod;voc;it;xm;s3m;stm;wma;mov;asf;zip;rar";

namespace setting {

inline constexpr int32_t kWindowPlaceNotSet = -1000000;  // a window place never chosen

}  // namespace setting

// Every setting, declared once, in this one list: X(type, name, key, default...) for
// setting::name, WIDTH(name, key, default) for setting::width::name. The constants and
// kSettingsTable are both made from it, so a setting is never missing from the table.
#define TESSORIN_SETTINGS(X, WIDTH)                                                               \
    /* The servent and its start-up. */                                                           \
    X(TextSetting, ClientId, "clientid128", "") /* 32 upper-case hex digits */                    \
    X(IntSetting, MaxTtl, "maxttl2", 7)         /* most TTL a forwarded message keeps */          \
    X(IntSetting, Port, "port", kDefaultPort)                                                     \
    X(TextSetting, SharedDirectories, "databasepath", "") /* ';' between directories */           \
    X(TextSetting, Extensions, "extlist", kDefaultExtensions)                                     \
    /* The download directory: the desktop folder, or the download folder when there is none. */  \
    X(FoundTextSetting, DownloadPath, "downloadpath", &platform::desktopDirectory)                \
    /* How many other names ("name (1).ext" ...) a download tries when files of another origin */ \
    /* hold its name. */                                                                          \
    X(IntSetting, OtherNames, "dlaltnames", 99)                                                   \
    /* Values in effect for the services. */                                                      \
    X(LiveIntSetting, MyTtl, "myttl2", 7, LiveSlot::MyTtl)                                        \
    X(LiveBoolSetting, ForceIp, "forceip", false, LiveSlot::ForceIp)                              \
    /* The forced address in network order; -1 (no address) leaves the own address announced. */  \
    X(LiveIntSetting, ForcedIpAddress, "forceip_addr", -1, LiveSlot::ForcedIpAddress)             \
    X(LiveIntSetting, ConnectionSpeed, "conspeed", 28, LiveSlot::ConnectionSpeed)                 \
    X(LiveIntSetting, MaxLocalResults, "maxlsres", 64, LiveSlot::MaxLocalResults)                 \
    X(LiveBoolSetting, ThrottleUploads, "throttle", false, LiveSlot::ThrottleUploads)             \
    X(LiveBoolSetting, MonitorSearches, "searchmon", false, LiveSlot::MonitorSearches)            \
    X(LiveIntSetting, MonitorLimit, "searchmon_num", 32, LiveSlot::MonitorLimit)                  \
    X(LiveIntSetting, KeepUpLinks, "keepupnet", 4, LiveSlot::KeepUpLinks)                         \
    X(LiveIntSetting, MaxDownloads, "maxdl", 4, LiveSlot::MaxDownloads)                           \
    /* Bytes per second all uploads together send while "throttle" is on; 0: no limit. */         \
    X(LiveIntSetting, UploadRate, "ulrate", 0, LiveSlot::UploadRate)                              \
    /* The bounds on connections (servent/ConnectionLimits.h), read once at start-up. */          \
    X(IntSetting, AcceptPerTick, "acceptpertick", 256)                                            \
    X(IntSetting, ListenBacklog, "listenbacklog", 1024)                                           \
    X(IntSetting, MaxPendingPerAddress, "maxpendingperip", 8)                                     \
    X(IntSetting, MaxPending, "maxpending", 64)                                                   \
    X(IntSetting, PendingTimeout, "pendingtimeout", 30)                                           \
    X(IntSetting, PushTimeout, "pushtimeout", 30)                                                 \
    X(IntSetting, StallTimeout, "stalltimeout", 60)                                               \
    X(IntSetting, ConnectTimeout, "connecttimeout", 10)                                           \
    /* Sources one download fetches parts from at once; 1: one source at a time */                \
    X(IntSetting, MaxSources, "maxsources", 4)                                                    \
    X(IntSetting, LinkQueueBytes, "linkqueuebytes", 262144)                                       \
    X(IntSetting, MaxPeerLinks, "maxlinks", 32)                                                   \
    X(IntSetting, PushesPerLink, "pushesperlink", 20)                                             \
    /* Flow control on peer links: what one link may deliver per tick, and what it may hold */    \
    /* received (1 message per tick: one message framed at a time, nothing held). */              \
    X(IntSetting, LinkMessagesPerTick, "linkmsgspertick", 64)                                     \
    X(IntSetting, LinkBytesPerTick, "linkbytespertick", 65536)                                    \
    X(IntSetting, LinkReceivedMessages, "linkinqueue", 1024)                                      \
    X(IntSetting, LinkReceivedBytes, "linkinbytes", 524288)                                       \
    X(IntSetting, RequestMaxAge, "requestmaxage", 2000) /* milliseconds */                        \
    /* Downloads: connections open to one host at once, and seconds before a busy source is asked \
     */                                                                                           \
    /* again. */                                                                                  \
    X(IntSetting, DownloadsPerHost, "maxdlperhost", 4)                                            \
    X(IntSetting, BusyRetrySeconds, "busyretry", 5)                                               \
    /* Transfer rates: file bytes one upload sends per tick (0: no ceiling); bytes per second */  \
    /* all downloads together receive (0: no limit); bytes all downloads together read in one */  \
    /* tick (8192 is one receive buffer). */                                                      \
    X(IntSetting, UploadBytesPerTick, "ulpertick", 4096)                                          \
    X(IntSetting, DownloadRate, "dlrate", 0)                                                      \
    X(IntSetting, DownloadBytesPerTick, "dlpertick", 4194304)                                     \
    X(IntSetting, MaxLinksPerAddress, "maxlinksperip", 4)                                         \
    X(IntSetting, IdleLinkSeconds, "idlelinktimeout", 120)                                        \
    X(IntSetting, PushDialsPerAddress, "pushdialsperip", 3)                                       \
    X(BoolSetting, LinksOutsideShares, "linksoutside", false)                                     \
    /* Threads that list and stat the shared directories during a scan (1: the tick does). */     \
    X(IntSetting, ScanWalkers, "scanwalkers", 4)                                                  \
    X(IntSetting, WebHeadTimeout, "webheadtimeout", 10)                                           \
    X(IntSetting, WebStrangersPerAddress, "webperip", 8)                                          \
    X(IntSetting, WebStrangers, "webstrangers", 32)                                               \
    X(IntSetting, LogLinesPerAddress, "loglinesperip", 10)                                        \
    X(IntSetting, LogLines, "loglines", 300)                                                      \
    /* Beside the peer protocol: finding servents on the local network (DNS-SD through the */     \
    /* system's avahi-daemon). */                                                                 \
    X(BoolSetting, LocalDiscovery, "localdiscovery", true)                                        \
    /* Beside the peer protocol: the listening port mapped on the home router (UPnP IGD or */     \
    /* NAT-PMP), and how often, in seconds, the gateway is asked whether it still holds it. */    \
    X(BoolSetting, PortMapping, "portmapping", true)                                              \
    X(IntSetting, PortMappingCheck, "portmapcheck", 60)                                           \
    /* The views. */                                                                              \
    X(IntSetting, SelectedView, "SelectedWnd", 0)                                                 \
    X(BoolSetting, AutoClearUploads, "autoclearul", false)                                        \
    X(BoolSetting, AutoClearDownloads, "autocleardl", false)                                      \
    X(IntSetting, SearchMinSpeed, "srch_minspeed", 0)                                             \
    X(IntSetting, SearchSortColumn, "srlv_sc", 0)                                                 \
    X(IntSetting, SearchSortDirection, "srlv_sm", 1) /* 1 rising, -1 falling */                   \
    /* One row per file with all its sources; off shows one row per result. */                    \
    X(BoolSetting, SearchGroup, "srch_group", true)                                               \
    /* The widths of the lists' columns. */                                                       \
    WIDTH(NetworkHost, "nlvw_w1", 35000)                                                          \
    WIDTH(NetworkType, "nlvw_w2", 20000)                                                          \
    WIDTH(NetworkInfo, "nlvw_w3", 45000)                                                          \
    WIDTH(UploadFile, "slvw_w1", 50000)                                                           \
    WIDTH(UploadHost, "slvw_w2", 30000)                                                           \
    WIDTH(UploadStatus, "slvw_w3", 20000)                                                         \
    WIDTH(DownloadFile, "rlvw_w1", 50000)                                                         \
    WIDTH(DownloadSize, "rlvw_w2", 20000)                                                         \
    WIDTH(DownloadStatus, "rlvw_w3", 30000)                                                       \
    WIDTH(DownloadLocation, "rlvw_w4", 0)                                                         \
    WIDTH(QueueFile, "rlvw_w1q", 70000)                                                           \
    WIDTH(QueueSize, "rlvw_w2q", 30000)                                                           \
    WIDTH(QueueLocation, "rlvw_w3q", 0)                                                           \
    WIDTH(SearchFile, "srlv_c1w", 35000)                                                          \
    WIDTH(SearchSize, "srlv_c2w", 15000)                                                          \
    WIDTH(SearchSpeed, "srlv_c3w", 15000)                                                         \
    WIDTH(SearchLocation, "srlv_c4w", 0)                                                          \
    WIDTH(SearchHost, "srlv_c5w", 25000)                                                          \
    WIDTH(SearchSources, "srlv_c6w", 10000)                                                       \
    /* The web interface. */                                                                      \
    X(FrontEndBoolSetting, WebEnabled, "webenabled", true, false)                                 \
    X(TextSetting, WebAddress, "webaddress", "127.0.0.1")                                         \
    X(IntSetting, WebPort, "webport", 6347)                                                       \
    /* The desktop window: its place and size (kept when it closes), its questions. */            \
    X(IntSetting, WindowLeft, "wnd_left", kWindowPlaceNotSet)                                     \
    X(IntSetting, WindowTop, "wnd_top", kWindowPlaceNotSet)                                       \
    X(IntSetting, WindowWidth, "wnd_width", 0)                                                    \
    X(IntSetting, WindowHeight, "wnd_height", 0)                                                  \
    X(BoolSetting, NotifyDownloads, "notifydl", true)                                             \
    X(BoolSetting, AskBeforeQuit, "askquit", true)                                                \
    /* Start with the window in the notification area (or minimised where there is none). */      \
    X(BoolSetting, StartMinimised, "startminimised", false)

namespace setting {
#define TESSORIN_DECLARE_SETTING(Type, Name, ...) inline constexpr Type Name{__VA_ARGS__};
#define TESSORIN_NO_SETTING(...)
TESSORIN_SETTINGS(TESSORIN_DECLARE_SETTING, TESSORIN_NO_SETTING)
// The widths of the lists' columns.
namespace width {
#define TESSORIN_DECLARE_WIDTH(Name, ...) inline constexpr ColumnWidthSetting Name{__VA_ARGS__};
TESSORIN_SETTINGS(TESSORIN_NO_SETTING, TESSORIN_DECLARE_WIDTH)
}  // namespace width
}  // namespace setting

// One line of the table, for whoever needs the whole list (the tests that keep it sound).
struct SettingEntry {
    const char* key;
    SettingType type;
};

template <class Setting>
constexpr SettingEntry entryOf(const Setting& s) {
    return {s.key, Setting::kType};
}

// Every setting of the list, in its order.
inline constexpr SettingEntry kSettingsTable[] = {
#define TESSORIN_SETTING_ENTRY(Type, Name, ...) entryOf(setting::Name),
#define TESSORIN_WIDTH_ENTRY(Name, ...) entryOf(setting::width::Name),
    TESSORIN_SETTINGS(TESSORIN_SETTING_ENTRY, TESSORIN_WIDTH_ENTRY)};

#undef TESSORIN_DECLARE_SETTING
#undef TESSORIN_NO_SETTING
#undef TESSORIN_DECLARE_WIDTH
#undef TESSORIN_SETTING_ENTRY
#undef TESSORIN_WIDTH_ENTRY

}  // namespace tessorin
