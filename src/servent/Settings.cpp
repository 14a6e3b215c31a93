/*
 * Passes settings through to a SettingsFile that exists only between open and close, and keeps
 * beside it an array of 32-bit values, one slot per live setting. Plain settings touch the file
 * alone; live ones also go to their slot, booleans as 0 or 1. The accessors test file_ themselves,
 * so callers need no check that a file is open.
 */
#include "servent/Settings.h"

#include "servent/SettingsFile.h"

namespace tessorin {

namespace {

// filePath returns a reference, so its empty result must be an object that outlives the call.
const std::string kNoPath;

}  // namespace

Settings::Settings() {
    // A live setting missing from these two lists would start at 0 instead of its default.
    const LiveIntSetting ints[] = {setting::MyTtl,           setting::ForcedIpAddress,
                                   setting::ConnectionSpeed, setting::MaxLocalResults,
                                   setting::MonitorLimit,    setting::KeepUpLinks,
                                   setting::MaxDownloads,    setting::UploadRate};
    const LiveBoolSetting bools[] = {setting::ForceIp, setting::ThrottleUploads,
                                     setting::MonitorSearches};
    live_.fill(0);
    for (const LiveIntSetting& s : ints) live_[index(s.slot)] = s.defaultValue;
    for (const LiveBoolSetting& s : bools) live_[index(s.slot)] = s.defaultValue ? 1 : 0;
}

Settings::~Settings() = default;

void Settings::open(const std::string& programPath) {
    file_ = std::make_unique<SettingsFile>(std::nullopt, "tessorin", programPath);
    // Needs file_ in place: without it the getters give only defaults.
    limits_ = ConnectionLimits::load(*this);
}

int Settings::close() {
    if (!file_) return 0;
    int error = file_->flush();
    // The file is dropped even when flush failed, so the error is returned once and a second close
    // gives 0.
    file_.reset();
    return error;
}

const std::string& Settings::filePath() const {
    return file_ ? file_->filePath() : kNoPath;
}

int32_t Settings::get(const IntSetting& s) {
    return file_ ? file_->getInt(s.key, s.defaultValue) : s.defaultValue;
}

bool Settings::get(const BoolSetting& s) {
    const int32_t fallback = s.defaultValue ? 1 : 0;
    // Any non-zero number counts as true, so a stored 2 reads as true.
    return (file_ ? file_->getInt(s.key, fallback) : fallback) != 0;
}

std::string Settings::get(const TextSetting& s) {
    return file_ ? file_->getString(s.key, s.defaultValue) : std::string(s.defaultValue);
}

std::string Settings::get(const FoundTextSetting& s) {
    // The default is computed on each call, even when the file has the key.
    return file_ ? file_->getString(s.key, s.defaultValue()) : s.defaultValue();
}

int32_t Settings::get(const ColumnWidthSetting& s) {
    return file_ ? file_->getInt(s.key, s.defaultWidth) : s.defaultWidth;
}

bool Settings::get(const FrontEndBoolSetting& s, bool desktop) {
    // `desktop` only picks the fallback; a stored value wins over either default.
    const int32_t fallback = (desktop ? s.desktopDefault : s.headlessDefault) ? 1 : 0;
    return (file_ ? file_->getInt(s.key, fallback) : fallback) != 0;
}

void Settings::set(const IntSetting& s, int32_t value) {
    if (file_) file_->setInt(s.key, value);
}

void Settings::set(const BoolSetting& s, bool value) {
    if (file_) file_->setInt(s.key, value ? 1 : 0);
}

void Settings::set(const TextSetting& s, const std::string& value) {
    if (file_) file_->setString(s.key, value);
}

void Settings::set(const FoundTextSetting& s, const std::string& value) {
    if (file_) file_->setString(s.key, value);
}

void Settings::set(const ColumnWidthSetting& s, int32_t value) {
    if (file_) file_->setInt(s.key, value);
}

int32_t Settings::load(const LiveIntSetting& s) {
    int32_t value = file_ ? file_->getInt(s.key, s.defaultValue) : s.defaultValue;
    // Without a file this puts the default back, undoing an earlier set.
    live_[index(s.slot)] = value;
    return value;
}

bool Settings::load(const LiveBoolSetting& s) {
    const int32_t fallback = s.defaultValue ? 1 : 0;
    bool value = (file_ ? file_->getInt(s.key, fallback) : fallback) != 0;
    live_[index(s.slot)] = value ? 1 : 0;
    return value;
}

void Settings::set(const LiveIntSetting& s, int32_t value) {
    // Done before the file test, so the value takes effect even when it cannot be stored.
    live_[index(s.slot)] = value;
    if (file_) file_->setInt(s.key, value);
}

void Settings::set(const LiveBoolSetting& s, bool value) {
    live_[index(s.slot)] = value ? 1 : 0;
    if (file_) file_->setInt(s.key, value ? 1 : 0);
}

}  // namespace tessorin
