#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessorin::platform {

// The document of a settings file, its format alone (SettingsFile, in servent/, is the run's
// open settings file over it; Settings the typed names over that): the usual
// initialisation-file form: "[section]" lines open sections,
// "key=value" lines hold settings. Section and key names match ignoring ASCII case, blanks
// around keys and values are ignored, CR LF and LF are both read, and every line the
// servent does not touch is written back byte for byte.
class IniDocument {
  public:
    // Loads `path`; a missing or unreadable file gives an empty document.
    static IniDocument load(const std::string& path);

    // The text stored for the key in the section, or nothing when either is absent.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;

    // Stores key=text: replaces the first line of the key in the section, or appends one to
    // the section, creating the section at the end when it is missing.
    void setValue(const std::string& section, const std::string& key, const std::string& text);

    // The whole document as bytes.
    std::string serialize() const;

  private:
    struct Line {
        std::string text;    // without its line end
        std::string ending;  // "\r\n", "\n", "\r" or "" for a last line without one
    };
    std::vector<Line> lines_;
    std::string newline_ = "\n";
};

// The platform calls the settings store relies on. Each read loads the file afresh.
// Integer: an optional sign and leading decimal digits; the default when the file, the
// section or the key is missing or the value is empty.
int readProfileInt(const std::string& path, const std::string& section, const std::string& key,
                   int defaultValue);
// Text cut to `maxLength` characters; the default when the file, section or key is missing.
std::string readProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              size_t maxLength = 2047);
// Writes all the pairs into the section at once, replacing the file atomically.
// Returns false when the file could not be written.
bool writeProfileStrings(const std::string& path, const std::string& section,
                         const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tessorin::platform
