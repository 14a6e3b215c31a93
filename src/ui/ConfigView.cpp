#include "ui/ConfigView.h"

#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/Location.h"
#include "peer/PeerNetwork.h"
#include "platform/Files.h"
#include "servent/DownloadManager.h"
#include "servent/Listening.h"
#include "servent/Servent.h"
#include "share/SharedFileDatabase.h"
#include "ui/MainWindow.h"

namespace tessorin {

namespace {

// How much of each field is read.
constexpr size_t kTextFieldLimit = 4095;
constexpr size_t kAddressFieldLimit = 31;

}  // namespace

ConfigView::ConfigView(Servent& app, MainWindow& mainWindow)
    : View(app, mainWindow, kConfigViewDialog) {}

void ConfigView::initDialog(Dialog& dialog) {
    ConfigFile& config = *app_.config;
    dialog.bindField(ids::kCfgFilesScanned, app_.fields.filesScanned);
    dialog.bindField(ids::kCfgPortStatus, app_.fields.portStatus);

    // Whether the forced address is announced.
    app_.forceLocalIp = config.getInt("forceip", 0) != 0;
    dialog.setChecked(ids::kCfgForceIp, app_.forceLocalIp);
    // The forced address; shown only when there is one.
    app_.forcedLocalIp = config.getInt("forceip_addr", -1);
    if (app_.forcedLocalIp != -1) {
        std::string dotted;
        if (formatDottedAddress(static_cast<uint32_t>(app_.forcedLocalIp), dotted)) {
            dialog.setText(ids::kCfgForcedAddress, dotted);
        }
    }
    // Listening starts; the label shows the outcome.
    relisten(app_, app_.fields.portStatus);
    // 4 to 8. The numbers; each field's handler stores what it shows.
    app_.connectionSpeed = config.getInt("conspeed", 28);
    dialog.setUnsigned(ids::kCfgSpeed, static_cast<uint32_t>(app_.connectionSpeed));
    dialog.setUnsigned(ids::kCfgPort, static_cast<uint32_t>(config.getInt("port", kDefaultPort)));
    app_.maxLocalResults = config.getInt("maxlsres", 64);
    dialog.setUnsigned(ids::kCfgResultLimit, static_cast<uint32_t>(app_.maxLocalResults));
    app_.myTtl = config.getInt("myttl2", 7);
    dialog.setUnsigned(ids::kCfgMyTtl, static_cast<uint32_t>(app_.myTtl));
    dialog.setUnsigned(ids::kCfgMaxTtl, static_cast<uint32_t>(config.getInt("maxttl2", 7)));
    // The download directory, the desktop folder by default. Read here first, so that
    // this default is the one in effect for the transfers too.
    defaultDownloadDirectory_ = tessorin::defaultDownloadDirectory();
    const std::string downloads = config.getString("downloadpath", defaultDownloadDirectory_);
    // The default folder is made when it is missing, so that downloads can go there at once.
    if (downloads == defaultDownloadDirectory_) platform::makeDirectoryIfMissing(downloads);
    dialog.setText(ids::kCfgDownloadDirectory, downloads);
    // Shared directories and extensions.
    dialog.setText(ids::kCfgSharedDirectories, config.getString("databasepath", ""));
    dialog.setText(ids::kCfgExtensions, config.getString("extlist", kDefaultExtensions));
    // Throttling is shown but cannot be changed.
    if (config.getInt("throttle", 0) != 0) {
        dialog.setChecked(ids::kCfgThrottle, true);
        app_.throttleUploads = true;
    }
}

void ConfigView::destroyDialog(Dialog&) {}

std::optional<std::string> ConfigView::chooseDirectory(const std::string& preselected) {
    return mainWindow_.frontEnd().chooseDirectory(dialog_, preselected);
}

void ConfigView::chooseDownloadDirectory() {
    std::optional<std::string> chosen =
        chooseDirectory(dialog_.text(ids::kCfgDownloadDirectory, kTextFieldLimit));
    if (!chosen) return;
    dialog_.setText(ids::kCfgDownloadDirectory, *chosen);
    app_.config->setString("downloadpath", *chosen);
}

void ConfigView::addSharedDirectory() {
    std::optional<std::string> chosen = chooseDirectory("");
    if (!chosen) return;
    std::string list = dialog_.text(ids::kCfgSharedDirectories, kTextFieldLimit);
    if (!list.empty() && list.back() != ';') list += ';';
    list += *chosen;
    dialog_.setText(ids::kCfgSharedDirectories, list);
    app_.config->setString("databasepath", list);
}

bool ConfigView::command(Dialog& dialog, int id, Notification code, int) {
    ConfigFile& config = *app_.config;
    // The number fields act on a valid unsigned number only; anything else changes nothing.
    auto number = [&dialog](int field) { return dialog.unsignedValue(field); };
    switch (id) {
        case ids::kCfgExtensions: {
            if (code != Notification::Change) return false;
            std::string text = dialog.text(id, kTextFieldLimit);
            config.setString("extlist", text);
            // Files found from now on follow the new list; the index stays until "Rescan".
            if (app_.database) app_.database->setExtensions(text);
            return true;
        }
        case ids::kCfgDownloadDirectory:
            if (code != Notification::Click) return false;
            chooseDownloadDirectory();
            return true;
        case ids::kCfgSharedDirectories:
            if (code != Notification::Change) return false;
            config.setString("databasepath", dialog.text(id, kTextFieldLimit));
            return true;
        case ids::kCfgAddDirectory:
            if (code != Notification::Click) return false;
            addSharedDirectory();
            return true;
        case ids::kCfgRescan:
            if (code != Notification::Click) return false;
            if (app_.database) app_.database->rescan(config.getString("databasepath", ""));
            return true;
        case ids::kCfgPort:
            if (code != Notification::Change) return false;
            // Stored only; "Update" applies it.
            if (auto n = number(id)) config.setInt("port", static_cast<int32_t>(*n));
            return true;
        case ids::kCfgUpdatePort:
            if (code != Notification::Click) return false;
            relisten(app_, app_.fields.portStatus);
            return true;
        case ids::kCfgResultLimit:
            if (code != Notification::Change) return false;
            if (auto n = number(id)) {
                app_.maxLocalResults = static_cast<int32_t>(*n);
                config.setInt("maxlsres", app_.maxLocalResults);
            }
            return true;
        case ids::kCfgSpeed:
            if (code != Notification::Change) return false;
            if (auto n = number(id)) {
                app_.connectionSpeed = static_cast<int32_t>(*n);
                config.setInt("conspeed", app_.connectionSpeed);
            }
            return true;
        case ids::kCfgThrottle:
            if (code != Notification::Click) return false;
            app_.throttleUploads = dialog.checked(id);
            config.setInt("throttle", app_.throttleUploads ? 1 : 0);
            return true;
        case ids::kCfgMaxTtl:
            if (code != Notification::Change) return false;
            if (auto n = number(id)) {
                // Effective for the next message the network forwards.
                if (app_.peerNetwork) app_.peerNetwork->maxTtl = static_cast<int32_t>(*n);
                config.setInt("maxttl2", static_cast<int32_t>(*n));
            }
            return true;
        case ids::kCfgMyTtl:
            if (code != Notification::Change) return false;
            if (auto n = number(id)) {
                app_.myTtl = static_cast<int32_t>(*n);
                config.setInt("myttl2", app_.myTtl);
            }
            return true;
        case ids::kCfgForceIp:
            if (code != Notification::Click) return false;
            app_.forceLocalIp = dialog.checked(id);
            config.setInt("forceip", app_.forceLocalIp ? 1 : 0);
            return true;
        case ids::kCfgForcedAddress: {
            if (code != Notification::Change) return false;
            // A text that is no address gives -1, which switches the forced address off.
            uint32_t address = parseDottedAddress(dialog.text(id, kAddressFieldLimit));
            app_.forcedLocalIp = static_cast<int32_t>(address);
            config.setInt("forceip_addr", app_.forcedLocalIp);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tessorin
