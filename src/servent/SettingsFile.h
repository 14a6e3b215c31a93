#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessorin {

// The run's open settings file: one section of it, read and written through IniDocument
// (the format) and read by name through Settings (the typed table). Values are read from the file
// at most once per key and run; set values are kept in memory and written together, only by
// the destructor (a run that ends any other way writes nothing). User-interface thread only.
class SettingsFile {
  public:
    // `path`: the file; when absent it is derived from `programPath` (the executable's path
    // when that is empty): the text after its last '.' becomes "ini", or, when its last
    // component has no '.', that component becomes "<section>.ini". The file is neither
    // opened nor created here. `section` is cut to 31 characters; "config" when absent.
    SettingsFile(std::optional<std::string> path, std::optional<std::string> section,
                 const std::string& programPath = {});
    // Writes every value set during the run (flush), then releases everything.
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The value of the key: from memory when the key was read or set before (the default
    // is then ignored), else from the file with `defaultValue`. Keys compare on their first
    // 16 characters, exactly.
    int32_t getInt(const std::string& key, int32_t defaultValue);
    // As getInt for texts, cut to 2047 characters. The returned text belongs to this object and
    // stays valid until the key is set again or the object is destroyed.
    const std::string& getString(const std::string& key, const std::string& defaultValue);

    // Store a value to be written at exit; marks it even when the value is unchanged.
    void setInt(const std::string& key, int32_t value);
    void setString(const std::string& key, const std::string& text);

    // Writes every value set since the last write, at once. 0 when written (or nothing was
    // set), else the errno of the failure; the values stay set and are tried again.
    int flush();

    const std::string& filePath() const { return filePath_; }
    const std::string& section() const { return section_; }

  private:
    struct IntEntry {
        std::string key;
        int32_t value;
        bool dirty;
    };
    struct StringEntry {
        std::string key;
        std::unique_ptr<std::string> value;  // stable address for handed-out references
        bool dirty;
    };

    std::string filePath_;
    std::string section_;
    std::vector<IntEntry> intEntries_;
    std::vector<StringEntry> stringEntries_;
};

}  // namespace tessorin
