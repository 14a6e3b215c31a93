#include "platform/IniDocument.h"

#include <cstdlib>

#include "platform/AsciiText.h"
#include "platform/Decimal.h"
#include "platform/Files.h"

namespace tessorin::platform {

namespace {

std::string_view trimBlanks(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

// The section a "[name]" line opens, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    std::string_view t = trimBlanks(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trimBlanks(t.substr(1, close - 1));
}

// Splits "key=value"; nothing for a line without '='.
bool splitKeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = trimBlanks(line.substr(0, eq));
    value = trimBlanks(line.substr(eq + 1));
    return true;
}

}  // namespace

IniDocument IniDocument::load(const std::string& path) {
    IniDocument file;
    auto contents = readWholeFile(path);
    if (!contents) return file;
    const std::string& bytes = *contents;
    size_t start = 0;
    bool newlineChosen = false;
    while (start < bytes.size()) {
        size_t end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        Line line;
        line.text = bytes.substr(start, end - start);
        if (end < bytes.size()) {
            if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') {
                line.ending = "\r\n";
            } else {
                line.ending = std::string(1, bytes[end]);
            }
        }
        if (!newlineChosen && !line.ending.empty()) {
            file.newline_ = line.ending;
            newlineChosen = true;
        }
        start = end + line.ending.size();
        file.lines_.push_back(std::move(line));
    }
    return file;
}

std::optional<std::string> IniDocument::value(const std::string& section,
                                              const std::string& key) const {
    bool inSection = false;
    for (const Line& line : lines_) {
        if (auto name = sectionName(line.text)) {
            inSection = equalsIgnoringAsciiCase(*name, section);
            continue;
        }
        if (!inSection) continue;
        std::string_view k, v;
        if (splitKeyValue(line.text, k, v) && equalsIgnoringAsciiCase(k, key))
            return std::string(v);
    }
    return std::nullopt;
}

void IniDocument::setValue(const std::string& section, const std::string& key,
                           const std::string& text) {
    bool inSection = false;
    size_t insertAt = lines_.size();
    bool sectionFound = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto name = sectionName(lines_[i].text)) {
            if (inSection) break;  // the section ends here; append after its last setting
            inSection = equalsIgnoringAsciiCase(*name, section);
            if (inSection) {
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        std::string_view k, v;
        if (splitKeyValue(lines_[i].text, k, v)) {
            if (equalsIgnoringAsciiCase(k, key)) {
                lines_[i].text = key + "=" + text;
                return;
            }
            insertAt = i + 1;
        }
    }
    // Whatever comes after a last line that had no line end needs one before it.
    bool appendsAtEnd = !sectionFound || insertAt == lines_.size();
    if (appendsAtEnd && !lines_.empty() && lines_.back().ending.empty())
        lines_.back().ending = newline_;
    if (!sectionFound) {
        lines_.push_back(Line{"[" + section + "]", newline_});
        insertAt = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{key + "=" + text, newline_});
}

std::string IniDocument::serialize() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

int readProfileInt(const std::string& path, const std::string& section, const std::string& key,
                   int defaultValue) {
    auto text = IniDocument::load(path).value(section, key);
    if (!text || text->empty()) return defaultValue;
    // An optional sign and the leading decimal digits, as a 32-bit register takes them
    // (modulo 2^32, so "4294967295" reads as -1); anything else reads as 0.
    SignedDecimal read = readSignedDecimal(*text, 0, LeadingBlanks::None, INT64_MAX, INT64_MAX);
    uint32_t value = read.digits.wrapped32;
    return static_cast<int>(read.negative ? 0u - value : value);
}

std::string readProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              size_t maxLength) {
    auto text = IniDocument::load(path).value(section, key);
    std::string result = text ? *text : defaultValue;
    if (result.size() > maxLength) result.resize(maxLength);
    return result;
}

bool writeProfileStrings(const std::string& path, const std::string& section,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
    if (entries.empty()) return true;
    IniDocument file = IniDocument::load(path);
    for (const auto& [key, text] : entries) file.setValue(section, key, text);
    return writeFileAtomically(path, file.serialize());
}

}  // namespace tessorin::platform
