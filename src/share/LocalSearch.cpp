// Matching query texts against the index of shared files.
#include <algorithm>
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
    words.reserve(kMaxQueryWords);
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

std::string searchFoldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return folded;
}

bool wordMatches(std::string_view word, std::string_view text) {
    if (word.empty() || text.empty()) return false;
    const std::string terminated(text);  // a view need not be followed by a NUL
    return containsTerminated(prepare(word),
                              reinterpret_cast<const unsigned char*>(terminated.c_str()),
                              terminated.size());
}

namespace {

// Hits as decoded results, for the callers that look at them one by one.
class ResultList final : public SharedFileDatabase::HitSink {
  public:
    explicit ResultList(QueryHitInfo& info) : info_(info) {}
    bool take(uint32_t index, std::string_view name, uint32_t size) override {
        info_.appendResult(index, std::string(name), std::string(), size);
        return true;
    }

  private:
    QueryHitInfo& info_;
};

// Hits written into the payload that answers the query.
class PayloadWriter final : public SharedFileDatabase::HitSink {
  public:
    explicit PayloadWriter(QueryHitWriter& writer) : writer_(writer) {}
    bool take(uint32_t index, std::string_view name, uint32_t size) override {
        return writer_.append(index, size, name);
    }

  private:
    QueryHitWriter& writer_;
};

}  // namespace

void SharedFileDatabase::search(const std::string& text, QueryHitInfo& results,
                                int32_t limit) const {
    ResultList sink(results);
    searchInto(text, sink, limit);
}

void SharedFileDatabase::search(const std::string& text, QueryHitWriter& results,
                                int32_t limit) const {
    PayloadWriter sink(results);
    searchInto(text, sink, limit);
}

void SharedFileDatabase::searchLinear(const std::string& text, QueryHitInfo& results,
                                      int32_t limit) const {
    if (limit == 0) return;
    ResultList sink(results);
    std::vector<std::string> words =
        extractWords(std::string_view(text.c_str(), std::strlen(text.c_str())));
    std::vector<PreparedWord> prepared;
    prepared.reserve(words.size());
    for (const std::string& word : words) prepared.push_back(prepare(word));

    // Whether a directory holds every word, worked out once per query and directory:
    // -1 not yet known, 0 no, 1 yes.
    std::vector<signed char> directoryHit(directories_.size(), -1);
    for (size_t index = 0; index < records_.size(); ++index) {
        const Record& record = records_[index];
        bool hit = prepared.empty() || containsAll(prepared, nameOf(record));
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
        if (!appendHit(sink, static_cast<uint32_t>(index)) || (limit > 0 && --limit == 0)) return;
    }
}

namespace {

// The rarest source of every word steers the walk, and the rarest of the others with them
// until this many steer; the word rule checks the rest on each candidate.
constexpr size_t kSteeringSources = 3;

// The numbers in any of a few lists, ascending: one sequence's list, or for a word of one or
// two bytes every list its first bytes can start (and the texts too short for any sequence).
// Its cursors lie in a pool the intersection keeps, from `first` on.
struct Source {
    uint32_t first = 0;
    uint32_t count = 0;  // cursors not yet used up
    uint64_t size = 0;
    // The words of the query whose matches all lie in this source, one bit per word.
    uint32_t words = 0;
    const TrigramIndex::List* list = nullptr;  // the one list of a word's sequence, else null
};

// Sorts by size, keeping the order of equal ones: the few sources of a query need no buffer.
void sortBySize(std::vector<Source>& sources) {
    for (size_t i = 1; i < sources.size(); ++i) {
        Source moving = sources[i];
        size_t j = i;
        for (; j > 0 && sources[j - 1].size > moving.size; --j) sources[j] = sources[j - 1];
        sources[j] = moving;
    }
}

// The candidates of one query in one index: numbers held by every source, ascending. Its
// storage is kept from query to query, so a search allocates nothing once it has run a few.
class Intersection {
  public:
    // False when some word can be in no text at all: then nothing can match.
    bool build(const TrigramIndex& index, const std::vector<std::string>& words) {
        cursors_.clear();
        all_.clear();
        sources_.clear();
        dense_.clear();
        for (size_t w = 0; w < words.size(); ++w) {
            const std::string& word = words[w];
            const uint32_t bit = 1u << w;
            const auto* bytes = reinterpret_cast<const unsigned char*>(word.data());
            if (word.size() >= 3) {
                for (size_t i = 0; i + 3 <= word.size(); ++i) {
                    const TrigramIndex::List* list =
                        index.find(TrigramIndex::keyOf(bytes[i], bytes[i + 1], bytes[i + 2]));
                    if (list == nullptr) return false;
                    auto known = std::find_if(all_.begin(), all_.end(),
                                              [&](const Source& s) { return s.list == list; });
                    if (known != all_.end()) {
                        known->words |= bit;
                        continue;
                    }
                    Source source = open();
                    source.list = list;
                    add(source, *list);
                    source.words = bit;
                    all_.push_back(source);
                }
                continue;
            }
            // One or two bytes: the first two bytes of a match are compared loosely, the
            // text's end and a blank both as 0, so the match starts some listed window.
            Source source = open();
            source.words = bit;
            add(source, index.shortTexts());
            const unsigned char first = bytes[0];
            const unsigned char second = word.size() == 2 ? bytes[1] : 0;
            // Every byte with bit 0x20 clear stands for its pair; bit 0x20 never matters.
            for (unsigned x = 0; x < 256; x += (x % 32 == 31 ? 33 : 1)) {
                // The pair followed by anything.
                const auto after = static_cast<unsigned char>(x);
                if (const auto* list = index.find(TrigramIndex::keyOf(first, second, after)))
                    add(source, *list);
            }
            if (looseFold(second) == 0) {
                // The first byte may also be the text's last: listed as (any, first, end).
                for (unsigned x = 0; x < 256; x += (x % 32 == 31 ? 33 : 1)) {
                    const auto before = static_cast<unsigned char>(x);
                    if (const auto* list = index.find(TrigramIndex::keyOf(before, first, 0)))
                        add(source, *list);
                }
            }
            if (source.count == 0) return false;
            all_.push_back(source);
        }
        sortBySize(all_);
        // The rarest source of every word steers: the sequences of one rare word come together,
        // so the rarest few alone would leave every text of that word a candidate for the word
        // rule to reject on the other words. A steering source more costs a seek per
        // candidate, so the others only fill up to the bound. A word of one or two bytes
        // steers only while no rarer source of one list does: a seek in it is one in each
        // of its many lists, dearer than the word rule on the candidates. Dense lists cost a
        // bit test per candidate rather than a seek, so every one of them steers.
        uint32_t covered = 0;
        bool single = false;  // whether a source of one list steers
        for (Source& source : all_) {
            if ((source.words & ~covered) == 0) continue;
            if (source.list == nullptr && single) continue;
            single = single || source.list != nullptr;
            covered |= source.words;
            sources_.push_back(source);
            source.words = 0;  // taken
        }
        for (Source& source : all_) {
            if (source.words == 0 || source.list == nullptr) continue;
            if (sources_.size() < kSteeringSources || source.list->dense()) {
                sources_.push_back(source);
                source.words = 0;
            }
        }
        // The rarest first: it proposes the targets that the others seek to.
        sortBySize(sources_);
        // The dense ones apart, tested bit by bit; the others seek.
        size_t kept = 0;
        denseEnd_ = UINT32_MAX;
        for (const Source& source : sources_) {
            if (source.list != nullptr && source.list->dense()) {
                const std::vector<uint64_t>& bits = source.list->bits();
                dense_.push_back(bits.data());
                // Past its last word a dense list holds nothing.
                denseEnd_ = std::min<uint64_t>(denseEnd_, bits.size());
            } else {
                sources_[kept++] = source;
            }
        }
        sources_.resize(kept);
        return true;
    }
    // The first common number at or above `from`; false when there is none.
    bool next(uint32_t from, uint32_t& found) {
        if (sources_.empty()) return nextInBits(from, found);
        uint32_t target = from;
        for (;;) {
            for (size_t i = 0; i < sources_.size();) {
                uint32_t value = 0;
                if (!seek(sources_[i], target, value)) return false;
                if (value != target) {
                    target = value;
                    if (i != 0) {
                        i = 0;  // the others must catch up with the new target
                        continue;
                    }
                }
                ++i;
            }
            if (dense_.empty()) break;
            const size_t word = target / 64;
            if (word >= denseEnd_) return false;
            const uint64_t bit = uint64_t{1} << (target % 64);
            bool all = true;
            for (const uint64_t* bits : dense_) {
                if ((bits[word] & bit) == 0) {
                    all = false;
                    break;
                }
            }
            if (all) break;
            if (target == UINT32_MAX) return false;
            ++target;
        }
        found = target;
        return true;
    }

  private:
    Source open() const {
        Source source;
        source.first = static_cast<uint32_t>(cursors_.size());
        return source;
    }
    // A source's cursors are the last ones in the pool while it is being built.
    void add(Source& source, const TrigramIndex::List& list) {
        if (list.size() == 0) return;
        cursors_.emplace_back(list);
        ++source.count;
        source.size += list.size();
    }
    // The first number of `source` at or above `target`; false when there is none.
    bool seek(Source& source, uint32_t target, uint32_t& value) {
        bool any = false;
        TrigramIndex::Cursor* cursors = cursors_.data() + source.first;
        for (uint32_t i = 0; i < source.count;) {
            if (!cursors[i].seek(target)) {
                cursors[i] = cursors[--source.count];  // used up: out of the way
                continue;
            }
            if (!any || cursors[i].value() < value) value = cursors[i].value();
            any = true;
            ++i;
        }
        return any;
    }

    // Only dense lists steer: the first number at or above `from` in all of them, 64 at a time.
    bool nextInBits(uint32_t from, uint32_t& found) const {
        size_t word = from / 64;
        if (word >= denseEnd_) return false;
        uint64_t held = ~uint64_t{0} << (from % 64);
        for (;;) {
            for (const uint64_t* bits : dense_) {
                held &= bits[word];
                if (held == 0) break;
            }
            if (held != 0) {
                found =
                    static_cast<uint32_t>(word * 64 + static_cast<unsigned>(__builtin_ctzll(held)));
                return true;
            }
            if (++word >= denseEnd_) return false;
            held = ~uint64_t{0};
        }
    }

    std::vector<TrigramIndex::Cursor> cursors_;
    std::vector<Source> all_;
    std::vector<Source> sources_;         // the steering sources that seek
    std::vector<const uint64_t*> dense_;  // the bits of the steering lists that are dense
    size_t denseEnd_ = 0;                 // the fewest words of any of them
};

}  // namespace

// What a search needs beside the index, kept for the next search.
struct SharedFileDatabase::SearchScratch {
    std::vector<PreparedWord> prepared;
    Intersection names;
    Intersection paths;
};

void SharedFileDatabase::SearchScratchDeleter::operator()(SearchScratch* scratch) const {
    delete scratch;
}

void SharedFileDatabase::searchInto(const std::string& text, HitSink& results,
                                    int32_t limit) const {
    if (limit == 0) return;
    std::vector<std::string> words =
        extractWords(std::string_view(text.c_str(), std::strlen(text.c_str())));
    const uint32_t fileTotal = static_cast<uint32_t>(records_.size());
    if (words.empty()) {
        // No word: every file is a hit, the first ones up to the limit.
        for (uint32_t index = 0; index < fileTotal; ++index) {
            if (!appendHit(results, index) || (limit > 0 && --limit == 0)) return;
        }
        return;
    }
    if (!scratch_) scratch_.reset(new SearchScratch);
    std::vector<PreparedWord>& prepared = scratch_->prepared;
    prepared.clear();
    for (const std::string& word : words) prepared.push_back(prepare(word));

    Intersection& names = scratch_->names;
    bool namesLeft = names.build(nameIndex_, words);
    Intersection& paths = scratch_->paths;
    bool pathsLeft = paths.build(pathIndex_, words);
    const uint32_t directoryTotal = static_cast<uint32_t>(directories_.size());

    // The first directory at or above `from` whose path holds every word, directoryTotal when
    // there is none. `from` never decreases between calls, as the files' directories ascend,
    // so the answer of the last call holds while it is not below `from`.
    uint32_t lastHit = 0;
    bool haveLastHit = false;
    auto nextDirectoryHit = [&](uint32_t from) -> uint32_t {
        if (haveLastHit && lastHit >= from) return lastHit;
        haveLastHit = true;
        uint32_t candidate = 0;
        while (pathsLeft && paths.next(from, candidate)) {
            if (containsAll(prepared, directories_[candidate])) return lastHit = candidate;
            from = candidate + 1;
        }
        pathsLeft = false;
        return lastHit = directoryTotal;
    };

    uint32_t file = 0;
    uint32_t nameCandidate = 0;
    while (file < fileTotal) {
        // Files of a directory whose path holds every word are hits, whatever their names.
        const uint32_t hitDirectory =
            nextDirectoryHit(static_cast<uint32_t>(records_[file].directoryIndex));
        uint32_t rangeStart = fileTotal;
        uint32_t rangeEnd = fileTotal;
        if (hitDirectory < directoryTotal) {
            rangeStart = std::max(file, directoryFirstFile_[hitDirectory]);
            if (hitDirectory + 1 < directoryTotal) rangeEnd = directoryFirstFile_[hitDirectory + 1];
        }
        // Before that directory, the files whose names hold every word.
        while (namesLeft) {
            if (!names.next(file, nameCandidate)) {
                namesLeft = false;
                break;
            }
            if (nameCandidate >= rangeStart) break;
            if (containsAll(prepared, nameOf(records_[nameCandidate]))) {
                if (!appendHit(results, nameCandidate) || (limit > 0 && --limit == 0)) return;
            }
            file = nameCandidate + 1;
        }
        if (hitDirectory >= directoryTotal) return;
        for (file = rangeStart; file < rangeEnd; ++file) {
            if (!appendHit(results, file) || (limit > 0 && --limit == 0)) return;
        }
    }
}

}  // namespace tessorin
