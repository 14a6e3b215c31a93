#include "servent/SettingsFile.h"

#include <cerrno>
#include <cstdio>

#include "platform/IniDocument.h"
#include "platform/Process.h"

namespace tessorin {

namespace {

constexpr size_t kKeyLength = 16;
constexpr size_t kSectionLength = 31;
constexpr size_t kPathLength = 259;
constexpr size_t kTextLength = 2047;

std::string storedKey(const std::string& key) {
    return key.substr(0, kKeyLength);
}

// The ini file that belongs to a program: its extension replaced, or "<section>.ini" beside
// it when the program's file name has none. A dot in a directory name never counts.
std::string derivedPath(const std::string& program, const std::string& section) {
    for (size_t i = program.size(); i-- > 0;) {
        if (program[i] == '.') return program.substr(0, i + 1) + "ini";
        if (program[i] == '/') return program.substr(0, i + 1) + section + ".ini";
    }
    return section + ".ini";
}

// Entries grow in steps of eight, as the store's lists always have.
template <typename T>
void appendInSteps(std::vector<T>& list, T entry) {
    if (list.size() == list.capacity()) list.reserve(list.capacity() + 8);
    list.push_back(std::move(entry));
}

}  // namespace

SettingsFile::SettingsFile(std::optional<std::string> path, std::optional<std::string> section,
                           const std::string& programPath) {
    section_ = section ? section->substr(0, kSectionLength) : std::string("config");
    if (path) {
        filePath_ = path->substr(0, kPathLength);
    } else {
        std::string program = programPath.empty() ? platform::executablePath() : programPath;
        filePath_ = derivedPath(program, section_);
    }
}

SettingsFile::~SettingsFile() {
    // Nothing is left to write when the owner flushed and looked at the result.
    flush();
}

int32_t SettingsFile::getInt(const std::string& key, int32_t defaultValue) {
    std::string k = storedKey(key);
    for (const IntEntry& entry : intEntries_) {
        if (entry.key == k) return entry.value;
    }
    int32_t value = platform::readProfileInt(filePath_, section_, k, defaultValue);
    appendInSteps(intEntries_, IntEntry{k, value, false});
    return value;
}

const std::string& SettingsFile::getString(const std::string& key,
                                           const std::string& defaultValue) {
    std::string k = storedKey(key);
    for (const StringEntry& entry : stringEntries_) {
        if (entry.key == k) return *entry.value;
    }
    std::string value =
        platform::readProfileString(filePath_, section_, k, defaultValue, kTextLength);
    appendInSteps(stringEntries_,
                  StringEntry{k, std::make_unique<std::string>(std::move(value)), false});
    return *stringEntries_.back().value;
}

void SettingsFile::setInt(const std::string& key, int32_t value) {
    std::string k = storedKey(key);
    for (IntEntry& entry : intEntries_) {
        if (entry.key == k) {
            entry.value = value;
            entry.dirty = true;
            return;
        }
    }
    appendInSteps(intEntries_, IntEntry{k, value, true});
}

void SettingsFile::setString(const std::string& key, const std::string& text) {
    std::string k = storedKey(key);
    for (StringEntry& entry : stringEntries_) {
        if (entry.key == k) {
            *entry.value = text;
            entry.dirty = true;
            return;
        }
    }
    appendInSteps(stringEntries_, StringEntry{k, std::make_unique<std::string>(text), true});
}

int SettingsFile::flush() {
    std::vector<std::pair<std::string, std::string>> writes;
    for (IntEntry& entry : intEntries_) {
        if (!entry.dirty) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%d", entry.value);
        writes.emplace_back(entry.key, text);
    }
    for (StringEntry& entry : stringEntries_) {
        if (!entry.dirty || !entry.value) continue;
        writes.emplace_back(entry.key, *entry.value);
    }
    // All writes of one exit land together; a failure keeps them marked for another try.
    errno = 0;
    if (!platform::writeProfileStrings(filePath_, section_, writes)) return errno ? errno : EIO;
    for (IntEntry& entry : intEntries_) entry.dirty = false;
    for (StringEntry& entry : stringEntries_) entry.dirty = false;
    return 0;
}

}  // namespace tessorin
