// Matching query texts against the index of shared files.
#include <cstring>

#include "peer/Message.h"
#include "platform/AsciiText.h"
#include "share/SharedFileDatabase.h"

namespace tessorin {

namespace {

// A word made ready for many tests: its first two characters with bit 0x20 cleared (the
// second is the terminating NUL for a one-character word).
struct PreparedWord {
    const unsigned char* data;
    size_t size;
    unsigned char first;
    unsigned char second;
};

PreparedWord prepare(std::string_view word) {
    const auto* data = reinterpret_cast<const unsigned char*>(word.data());
    unsigned char second = word.size() > 1 ? data[1] : 0;
    return PreparedWord{data, word.size(), static_cast<unsigned char>(data[0] & 0xDF),
                        static_cast<unsigned char>(second & 0xDF)};
}

// `text[length]` must be readable and NUL: the names and the directory paths are stored
// that way, so the character after a candidate position needs no bounds test.
bool containsTerminated(const PreparedWord& word, const unsigned char* text, size_t length) {
    for (size_t p = 0; p < length; ++p) {
        // The first two characters are compared inline: most positions fail here.
        if ((text[p] & 0xDF) != word.first || (text[p + 1] & 0xDF) != word.second) continue;
        if (word.size <= 2) return true;
        if (word.size > length - p) return false;  // the rest would run past the text
        size_t i = 2;
        while (i < word.size && foldAscii(word.data[i]) == foldAscii(text[p + i])) ++i;
        if (i == word.size) return true;
    }
    return false;
}

// `text` must be followed by a NUL in memory (see containsTerminated).
bool containsAll(const std::vector<PreparedWord>& words, std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    for (const PreparedWord& word : words) {
        if (!containsTerminated(word, data, text.size())) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> extractWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    bool inQuotes = false;
    bool inWord = false;
    int budget = kMaxQueryWords - 1;
    bool stopped = false;
    // Closes the current word; true when it was the last one the budget allows.
    auto endWord = [&]() {
        words.push_back(std::move(current));
        current.clear();
        inWord = false;
        if (budget == 0) return true;
        --budget;
        return false;
    };
    for (char raw : text) {
        if (raw == '\0') break;  // the text ends at its NUL
        unsigned char c = foldAscii(static_cast<unsigned char>(raw));
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            current.push_back(static_cast<char>(c));
            inWord = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            // Opening quotes leave a word in progress open, so quoted text continues it;
            // closing quotes always end the word, even an empty one.
            if (!inQuotes && endWord()) {
                stopped = true;
                break;
            }
        } else if (inQuotes) {
            current.push_back(static_cast<char>(c));
        } else if (inWord && endWord()) {
            stopped = true;
            break;
        }
    }
    if (!stopped) words.push_back(std::move(current));
    // An empty word (a pair of quotes with nothing between, or the end) ends the list.
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty()) {
            words.resize(i);
            break;
        }
    }
    return words;
}

bool wordMatches(std::string_view word, std::string_view text) {
    if (word.empty() || text.empty()) return false;
    const std::string terminated(text);  // a view need not be followed by a NUL
    return containsTerminated(prepare(word),
                              reinterpret_cast<const unsigned char*>(terminated.c_str()),
                              terminated.size());
}

void SharedFileDatabase::search(const std::string& text, QueryHitInfo& results,
                                int32_t limit) const {
    if (limit == 0) return;
    std::vector<std::string> words =
        extractWords(std::string_view(text.c_str(), std::strlen(text.c_str())));
    std::vector<PreparedWord> prepared;
    prepared.reserve(words.size());
    for (const std::string& word : words) prepared.push_back(prepare(word));

    // Whether a directory holds every word, worked out once per query and directory:
    // -1 not yet known, 0 no, 1 yes.
    std::vector<signed char> directoryHit(directories_.size(), -1);
    const std::string_view names(names_);
    for (size_t index = 0; index < records_.size(); ++index) {
        const Record& record = records_[index];
        std::string_view name = names.substr(record.nameOffset, record.nameLength);
        bool hit = prepared.empty() || containsAll(prepared, name);
        if (!hit) {
            // Name and directory are tested apart: words split between them make no hit.
            signed char& known = directoryHit[static_cast<size_t>(record.directoryIndex)];
            if (known < 0) {
                known =
                    containsAll(prepared, directories_[static_cast<size_t>(record.directoryIndex)])
                        ? 1
                        : 0;
            }
            hit = known == 1;
        }
        if (!hit) continue;
        // The stored name never holds a '/', so it is already the part after the last one.
        results.appendResult(static_cast<uint32_t>(index), std::string(name), std::string(),
                             record.size);
        if (limit > 0 && --limit == 0) return;
    }
}

}  // namespace tessorin
