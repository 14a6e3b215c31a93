#include "ui/ConfigView.h"

#include <algorithm>
#include <cstdint>

#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/PeerNetwork.h"
#include "platform/Files.h"
#include "servent/Settings.h"
#include "servent/ViewMediators.h"
#include "share/SharedFileDatabase.h"
#include "ui/MainWindow.h"

namespace tessorin {

namespace {

// How much of each field is read.
constexpr size_t kTextFieldLimit = 4095;
constexpr size_t kAddressFieldLimit = 31;

// A rate in bytes per second as the field shows it: whole kB/s (1000 bytes), rounded.
int32_t shownKilobytes(int32_t bytesPerSecond) {
    return bytesPerSecond <= 0 ? 0 : static_cast<int32_t>((int64_t{bytesPerSecond} + 500) / 1000);
}

}  // namespace

ConfigView::ConfigView(ConfigMediator& servent, MainWindow& mainWindow)
    : View(servent.settings(), mainWindow, kConfigViewDialog), servent_(servent) {}

void ConfigView::initDialog(Dialog& dialog) {
    Settings& settings = settings_;
    dialog.bindField(ids::kCfgFilesScanned, servent_.fields().filesScanned);
    dialog.bindField(ids::kCfgPortStatus, servent_.fields().portStatus);
    dialog.bindField(ids::kCfgExternalAddress, servent_.fields().externalAddress);

    // Whether the forced address is announced.
    dialog.setChecked(ids::kCfgForceIp, settings.load(setting::ForceIp));
    // The forced address; shown only when there is one.
    if (int32_t forced = settings.load(setting::ForcedIpAddress); forced != -1) {
        std::string dotted;
        if (formatDottedAddress(static_cast<uint32_t>(forced), dotted)) {
            dialog.setText(ids::kCfgForcedAddress, dotted);
        }
    }
    // Listening starts; the label shows the outcome.
    servent_.listenAgain();
    // 4 to 8. The numbers; each field's handler stores what it shows.
    auto show = [&dialog](int id, int32_t value) {
        dialog.setUnsigned(id, static_cast<uint32_t>(value));
    };
    show(ids::kCfgSpeed, settings.load(setting::ConnectionSpeed));
    show(ids::kCfgPort, settings.get(setting::Port));
    show(ids::kCfgResultLimit, settings.load(setting::MaxLocalResults));
    show(ids::kCfgMyTtl, settings.load(setting::MyTtl));
    show(ids::kCfgMaxTtl, settings.get(setting::MaxTtl));
    // The download directory, the desktop folder by default. Read here first, so that
    // this default is the one in effect for the transfers too.
    defaultDownloadDirectory_ = setting::DownloadPath.defaultValue();
    const std::string downloads = settings.get(setting::DownloadPath);
    // The default folder is made when it is missing, so that downloads can go there at once.
    if (downloads == defaultDownloadDirectory_) platform::makeDirectoryIfMissing(downloads);
    dialog.setText(ids::kCfgDownloadDirectory, downloads);
    // Shared directories and extensions.
    dialog.setText(ids::kCfgSharedDirectories, settings.get(setting::SharedDirectories));
    dialog.setText(ids::kCfgExtensions, settings.get(setting::Extensions));
    // Local discovery: on unless turned off.
    dialog.setChecked(ids::kCfgLocalDiscovery, servent_.localDiscoveryEnabled());
    // Port mapping: on unless turned off.
    dialog.setChecked(ids::kCfgPortMapping, servent_.portMappingEnabled());
    // Throttling: the box puts the upload limit in effect, the field beside it holds its rate
    // in kB/s (the setting keeps bytes per second).
    if (settings.load(setting::ThrottleUploads)) dialog.setChecked(ids::kCfgThrottle, true);
    show(ids::kCfgUploadRate, shownKilobytes(settings.load(setting::UploadRate)));
}

void ConfigView::destroyDialog(Dialog&) {}

std::optional<std::string> ConfigView::chooseDirectory(const std::string& preselected) {
    return mainWindow_.frontEnd().chooseDirectory(dialog_, preselected);
}

void ConfigView::chooseDownloadDirectory() {
    std::optional<std::string> chosen =
        chooseDirectory(dialog_.text(ids::kCfgDownloadDirectory, kTextFieldLimit));
    if (chosen) setDownloadDirectory(*chosen);
}

void ConfigView::setDownloadDirectory(const std::string& path) {
    dialog_.setText(ids::kCfgDownloadDirectory, path);
    settings_.set(setting::DownloadPath, path);
}

void ConfigView::addSharedDirectory() {
    std::optional<std::string> chosen = chooseDirectory("");
    if (!chosen) return;
    std::string list = dialog_.text(ids::kCfgSharedDirectories, kTextFieldLimit);
    if (!list.empty() && list.back() != ';') list += ';';
    list += *chosen;
    dialog_.setText(ids::kCfgSharedDirectories, list);
    settings_.set(setting::SharedDirectories, list);
}

bool ConfigView::command(Dialog& dialog, int id, Notification code, int) {
    Settings& settings = settings_;
    // The number fields act on a valid unsigned number only; anything else changes nothing.
    auto number = [&dialog](int field) { return dialog.unsignedValue(field); };
    switch (id) {
        case ids::kCfgExtensions: {
            if (code != Notification::Change) return false;
            std::string text = dialog.text(id, kTextFieldLimit);
            settings.set(setting::Extensions, text);
            // Files found from now on follow the new list; the index stays until "Rescan".
            if (servent_.database()) servent_.database()->setExtensions(text);
            return true;
        }
        case ids::kCfgDownloadDirectory:
            if (code != Notification::Click) return false;
            chooseDownloadDirectory();
            return true;
        case ids::kCfgSharedDirectories:
            if (code != Notification::Change) return false;
            settings.set(setting::SharedDirectories, dialog.text(id, kTextFieldLimit));
            return true;
        case ids::kCfgAddDirectory:
            if (code != Notification::Click) return false;
            addSharedDirectory();
            return true;
        case ids::kCfgRescan:
            if (code != Notification::Click) return false;
            if (servent_.database())
                servent_.database()->rescan(settings.get(setting::SharedDirectories));
            return true;
        case ids::kCfgPort:
            if (code != Notification::Change) return false;
            // Stored only; "Update" applies it.
            if (auto n = number(id)) settings.set(setting::Port, static_cast<int32_t>(*n));
            return true;
        case ids::kCfgUpdatePort:
            if (code != Notification::Click) return false;
            servent_.listenAgain();
            return true;
        case ids::kCfgResultLimit:
            if (code != Notification::Change) return false;
            if (auto n = number(id))
                settings.set(setting::MaxLocalResults, static_cast<int32_t>(*n));
            return true;
        case ids::kCfgSpeed:
            if (code != Notification::Change) return false;
            if (auto n = number(id))
                settings.set(setting::ConnectionSpeed, static_cast<int32_t>(*n));
            return true;
        case ids::kCfgLocalDiscovery:
            if (code != Notification::Click) return false;
            settings.set(setting::LocalDiscovery, dialog.checked(id));
            servent_.enableLocalDiscovery(dialog.checked(id));
            return true;
        case ids::kCfgPortMapping:
            if (code != Notification::Click) return false;
            settings.set(setting::PortMapping, dialog.checked(id));
            servent_.enablePortMapping(dialog.checked(id));
            return true;
        case ids::kCfgThrottle:
            if (code != Notification::Click) return false;
            settings.set(setting::ThrottleUploads, dialog.checked(id));
            return true;
        case ids::kCfgUploadRate:
            if (code != Notification::Change) return false;
            // A rate the field already shows keeps its bytes (and a settings file that never
            // had the key does not get it from the field's filling); another is n kB/s.
            if (auto n = number(id);
                n && shownKilobytes(settings.inEffect(setting::UploadRate)) != int64_t{*n}) {
                const int64_t bytes = std::min<int64_t>(int64_t{*n} * 1000, INT32_MAX);
                settings.set(setting::UploadRate, static_cast<int32_t>(bytes));
            }
            return true;
        case ids::kCfgMaxTtl:
            if (code != Notification::Change) return false;
            if (auto n = number(id)) {
                // Effective for the next message the network forwards.
                if (servent_.peerNetwork())
                    servent_.peerNetwork()->maxTtl = static_cast<int32_t>(*n);
                settings.set(setting::MaxTtl, static_cast<int32_t>(*n));
            }
            return true;
        case ids::kCfgMyTtl:
            if (code != Notification::Change) return false;
            if (auto n = number(id)) settings.set(setting::MyTtl, static_cast<int32_t>(*n));
            return true;
        case ids::kCfgForceIp:
            if (code != Notification::Click) return false;
            settings.set(setting::ForceIp, dialog.checked(id));
            return true;
        case ids::kCfgForcedAddress: {
            if (code != Notification::Change) return false;
            // A text that is no address gives -1, which switches the forced address off.
            uint32_t address = parseDottedAddress(dialog.text(id, kAddressFieldLimit));
            settings.set(setting::ForcedIpAddress, static_cast<int32_t>(address));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tessorin
