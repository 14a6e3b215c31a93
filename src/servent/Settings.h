#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "servent/ConnectionLimits.h"
#include "servent/SettingsTable.h"

namespace tessorin {

class SettingsFile;

// The servent's settings, read and written by the names of servent/SettingsTable.h, over the
// settings file (`SettingsFile`): the first read of a key fixes its value for the run, and set
// values reach the file only when it is closed. While no file is open (before start-up, after
// shut-down) every read gives the setting's default and every write of the file is dropped.
//
// Beside the file it keeps the values in effect for the services (the `Live...` settings):
// each holds its default until a view loads it from the file, and changes with it from then
// on. User-interface thread only.
class Settings {
  public:
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Opens the settings file named after `programPath` ("dir/tessorin" keeps
    // "dir/tessorin.ini"; see SettingsFile) and reads the bounds on connections from it.
    void open(const std::string& programPath);
    bool isOpen() const { return file_ != nullptr; }
    // Writes every value set during the run, atomically, and closes the file. 0 when written
    // (or nothing needed writing, or none was open), else the errno of the failure.
    int close();
    // The settings file's path; empty while none is open.
    const std::string& filePath() const;

    // The value of a setting, from the file (or its default when the file lacks it).
    int32_t get(const IntSetting& s);
    bool get(const BoolSetting& s);
    std::string get(const TextSetting& s);
    std::string get(const FoundTextSetting& s);
    int32_t get(const ColumnWidthSetting& s);
    bool get(const FrontEndBoolSetting& s, bool desktop);

    // Stores a value to be written at close, also when it is unchanged.
    void set(const IntSetting& s, int32_t value);
    void set(const BoolSetting& s, bool value);
    void set(const TextSetting& s, const std::string& value);
    void set(const FoundTextSetting& s, const std::string& value);
    void set(const ColumnWidthSetting& s, int32_t value);

    // Values in effect: `load` reads the setting from the file and puts it in effect; `set`
    // stores it and puts it in effect; `inEffect` is what the services act on.
    int32_t load(const LiveIntSetting& s);
    bool load(const LiveBoolSetting& s);
    void set(const LiveIntSetting& s, int32_t value);
    void set(const LiveBoolSetting& s, bool value);
    int32_t inEffect(const LiveIntSetting& s) const { return live_[index(s.slot)]; }
    bool inEffect(const LiveBoolSetting& s) const { return live_[index(s.slot)] != 0; }

    // The address announced in place of the own one (network order): "forceip_addr" while
    // "forceip" is on and it names an address; else -1.
    int32_t forcedAddress() const {
        return inEffect(setting::ForceIp) ? inEffect(setting::ForcedIpAddress) : -1;
    }

    // The bounds on connections, read when the file was opened; their defaults before.
    const ConnectionLimits& limits() const { return limits_; }

    // Test hook: puts a value in effect without storing it, as a servent whose view showed it.
    void TEST_putInEffect(const LiveIntSetting& s, int32_t value) { live_[index(s.slot)] = value; }
    void TEST_putInEffect(const LiveBoolSetting& s, bool value) {
        live_[index(s.slot)] = value ? 1 : 0;
    }

  private:
    static constexpr size_t index(LiveSlot slot) { return static_cast<size_t>(slot); }

    std::unique_ptr<SettingsFile> file_;
    std::array<int32_t, static_cast<size_t>(LiveSlot::Count)> live_;
    ConnectionLimits limits_;
};

}  // namespace tessorin
