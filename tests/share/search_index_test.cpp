// The indexed search against the linear pass over every file: generated trees, generated
// queries, the same hits in the same order.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "peer/Message.h"
#include "platform/Clock.h"
#include "share/SharedFileDatabase.h"
#include "support/Sandbox.h"
#include "support/ShareTree.h"

namespace tessorin {
namespace {

// Pieces that names, paths and queries are made of: words that recur (so queries hit),
// digits, blanks and punctuation, the bytes that bit 0x20 pairs up ('@' and '`', '[' and
// '{', a blank and a control byte), and bytes of 128 and above.
const char* const kWords[] = {"blue",     "river", "live",  "rock", "roll",        "road",
                              "open",     "Night", "DANCE", "mp3",  "jazz",        "a",
                              "n",        "x",     "ab",    "riv",  "caf\xc3\xa9", "\xc9t\xe9",
                              "\xff\x80", "track", "Take",  "five"};
const char* const kSeparators[] = {" ", "  ",   "-",    "_", ".", "'",  "\"",  "@",    "`",    "[",
                                   "{", "\x01", "\x10", "0", "3", "42", " - ", "\xe9", "\xa0", ","};

class Generator {
  public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }

    std::string word() {
        std::string w = kWords[below(sizeof kWords / sizeof kWords[0])];
        if (chance(30)) {
            for (char& c : w) {
                if (chance(50)) c = static_cast<char>(c ^ 0x20);  // case, and its look-alikes
            }
        }
        return w;
    }
    std::string separator() {
        return kSeparators[below(sizeof kSeparators / sizeof kSeparators[0])];
    }

    // A file or directory name: words and separators, no '/'.
    std::string piece() {
        std::string name;
        int parts = 1 + below(4);
        for (int i = 0; i < parts; ++i) {
            if (i > 0 || chance(20)) name += separator();
            name += word();
        }
        if (chance(20)) name += separator();
        return name;
    }
    std::string fileName() {
        switch (below(8)) {
            case 0:
                return "zip";  // a name without a dot is its own extension
            case 1:
                return piece() + ".ZIP";
            default:
                return piece() + ".mp3";
        }
    }

    // A query: words as they appear in names (or bits of them), quoted text with its blanks,
    // punctuation, digits, stray quotes and high bytes, sometimes more than nine words.
    std::string query(const std::vector<std::string>& seen) {
        std::string text;
        int parts = chance(10) ? 10 + below(3) : 1 + below(4);
        for (int i = 0; i < parts; ++i) {
            if (i > 0) text += chance(80) ? " " : separator();
            switch (below(7)) {
                case 0:
                case 1:
                    text += word();
                    break;
                case 2: {  // a stretch of a name or path that exists
                    const std::string& from =
                        seen[static_cast<size_t>(below(static_cast<int>(seen.size())))];
                    size_t start = static_cast<size_t>(below(static_cast<int>(from.size())));
                    size_t length = 1 + static_cast<size_t>(below(8));
                    std::string stretch = from.substr(start, length);
                    // Bit 0x20 flipped here and there: what only the first two characters
                    // forgive (case, '@' for '`', '[' for '{', a control byte for a digit).
                    for (char& c : stretch) {
                        char flipped = static_cast<char>(c ^ 0x20);
                        if (chance(25) && flipped != '\0' && flipped != '"') c = flipped;
                    }
                    if (chance(50)) {
                        text += "\"" + stretch + "\"";
                    } else {
                        text += stretch;
                    }
                    break;
                }
                case 3:
                    text += "\"" + word() + separator() + word() + "\"";
                    break;
                case 4:
                    text += separator();
                    break;
                case 5:
                    text += std::to_string(below(1000));
                    break;
                default:
                    text += chance(50) ? "\"" : "\"\"";
                    break;
            }
        }
        return text;
    }

  private:
    std::mt19937 random_;
};

struct Hit {
    uint32_t index;
    std::string name;
    uint32_t size;
    bool operator==(const Hit&) const = default;
};

std::vector<Hit> hitsOf(const QueryHitInfo& info) {
    std::vector<Hit> hits;
    for (const QueryHitResult& r : info.results)
        hits.push_back(Hit{r.fileIndex, r.name, r.fileSize});
    return hits;
}

// Searches both ways and reports the first query on which they differ; counts how many
// queries found something, so that a generator that never hits shows.
struct Comparison {
    int queries = 0;
    int withHits = 0;
    int atLimit = 0;
};

void compare(const SharedFileDatabase& database, Generator& gen,
             const std::vector<std::string>& seen, int count, Comparison& tally) {
    const int32_t limits[] = {-1, 64, 1, 3, 0};
    for (int q = 0; q < count; ++q) {
        std::string text = gen.query(seen);
        int32_t limit = limits[gen.below(5)];
        QueryHitInfo indexed, linear;
        database.search(text, indexed, limit);
        database.searchLinear(text, linear, limit);
        ASSERT_EQ(hitsOf(indexed), hitsOf(linear)) << "query [" << text << "] limit " << limit
                                                   << " over " << database.fileCount() << " files";
        // Written straight into a payload, the same hits make the same bytes as the list does.
        QueryHitWriter written(6346, 0x0100007F, 28, static_cast<int32_t>(gen.below(64)));
        database.search(text, written, limit);
        indexed.port = 6346;
        indexed.ip = 0x0100007F;
        indexed.speed = 28;
        const PayloadRef direct = written.finish(indexed.serventId);
        const PayloadRef listed = encodeQueryHit(indexed);
        ASSERT_EQ(direct == nullptr, listed == nullptr) << "query [" << text << "]";
        if (direct) {
            ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(direct->data),
                                       static_cast<size_t>(direct->length)),
                      std::string_view(reinterpret_cast<const char*>(listed->data),
                                       static_cast<size_t>(listed->length)))
                << "query [" << text << "] limit " << limit;
        }
        ++tally.queries;
        if (!linear.results.empty()) ++tally.withHits;
        if (limit > 0 && linear.results.size() == static_cast<size_t>(limit)) ++tally.atLimit;
    }
}

class SearchIndexTest : public ::testing::Test {
  protected:
    // A tree of a few directory levels below the sandbox's shared folder; returns the names
    // and directory paths it used, to cut queries from.
    std::vector<std::string> makeTree(Generator& gen, int directories, int filesEach) {
        std::vector<std::string> seen;
        std::vector<std::string> dirs = {box.sharedDir()};
        for (int d = 0; d < directories; ++d) {
            std::string parent =
                dirs[static_cast<size_t>(gen.below(static_cast<int>(dirs.size())))];
            std::string piece = gen.piece();
            if (piece == "." || piece == "..") piece += "d";
            dirs.push_back(parent + "/" + piece);
            seen.push_back(piece);
        }
        for (const std::string& dir : dirs) {
            int files = gen.below(filesEach + 1);
            for (int f = 0; f < files; ++f) {
                std::string name = gen.fileName();
                seen.push_back(name);
                EXPECT_TRUE(test::makeSizedFile(dir + "/" + name, gen.below(5000)));
            }
        }
        seen.push_back(box.sharedDir());
        return seen;
    }

    test::Sandbox box;
    ManualClock clock;
};

TEST_F(SearchIndexTest, AgreesWithTheLinearRuleOnGeneratedTreesAndQueries) {
    Comparison tally;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        Generator gen(seed);
        std::vector<std::string> seen = makeTree(gen, 12 + gen.below(20), 12);
        SharedFileDatabase database(box.sharedDir(), "mp3;zip", clock);
        ASSERT_GE(test::scanToEnd(database, 50), 0);
        ASSERT_GT(database.fileCount(), 20);
        compare(database, gen, seen, 1000, tally);
        if (HasFatalFailure()) return;
        std::filesystem::remove_all(box.sharedDir());
    }
    // The queries must exercise both outcomes and the limit, else the agreement says little.
    EXPECT_GT(tally.withHits, tally.queries / 5);
    EXPECT_LT(tally.withHits, tally.queries * 9 / 10);
    EXPECT_GT(tally.atLimit, tally.queries / 20);
}

TEST_F(SearchIndexTest, AgreesWhileAScanIsHalfWayAndAfterARescan) {
    Generator gen(7);
    std::vector<std::string> seen = makeTree(gen, 20, 10);
    test::SteppingClock stepping(1);
    SharedFileDatabase database(box.sharedDir(), "mp3;zip", stepping);
    Comparison tally;
    // A budget of 3 ms of the stepping clock ends every step after a few entries.
    int steps = 0;
    while (database.scanStep(3) != -1 && steps++ < 100000) {
        compare(database, gen, seen, 5, tally);
        if (HasFatalFailure()) return;
    }
    ASSERT_GT(steps, 10);
    database.rescan(box.sharedDir() + "/;" + box.sharedDir());  // the same files twice over
    ASSERT_GE(test::scanToEnd(database, 1000), 0);
    compare(database, gen, seen, 500, tally);
    if (HasFatalFailure()) return;
    EXPECT_GT(tally.withHits, 0);
}

TEST_F(SearchIndexTest, AgreesWhenListsSpanManyBlocksAndWordsDifferInRarity) {
    // Names of a few words each from a list where some recur in most files and others in a
    // handful: the posting lists run over many blocks, a rare word's sequences come together,
    // and the steering lists of a query are of very different lengths.
    const char* const common[] = {"the", "love", "night", "my", "a", "remix", "live"};
    const char* const rare[] = {"plouchee", "zendrik", "mochouso", "quartet", "gla"};
    std::mt19937 random(11);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    std::vector<std::string> seen;
    for (int d = 0; d < 6; ++d) {
        std::string dir = box.sharedDir() + "/" + (d % 3 == 0 ? "Live " : "") + common[below(7)] +
                          " " + std::to_string(d);
        std::filesystem::create_directories(dir);
        seen.push_back(dir);
        for (int f = 0; f < 700; ++f) {
            std::string name = std::to_string(f);
            const int words = 1 + static_cast<int>(below(4));
            for (int w = 0; w < words; ++w)
                name += std::string(" ") + (below(12) == 0 ? rare[below(5)] : common[below(7)]);
            name += ".mp3";
            seen.push_back(name);
            ASSERT_TRUE(test::makeSizedFile(dir + "/" + name, 1));
        }
    }
    SharedFileDatabase database(box.sharedDir(), "mp3", clock);
    ASSERT_GE(test::scanToEnd(database, 1000), 0);
    ASSERT_EQ(database.fileCount(), 4200);
    // The goal's kind of query: common words with a rarer one, in every order and limit.
    Comparison tally;
    for (const char* a : common) {
        for (const char* b : rare) {
            for (const std::string& text :
                 {std::string(a) + " " + b, std::string(b) + " " + a + " " + common[below(7)],
                  std::string(a) + " " + common[below(7)] + " " + common[below(7)],
                  std::string(b) + " " + rare[below(5)]}) {
                for (int32_t limit : {-1, 64, 1}) {
                    QueryHitInfo indexed, linear;
                    database.search(text, indexed, limit);
                    database.searchLinear(text, linear, limit);
                    ASSERT_EQ(hitsOf(indexed), hitsOf(linear))
                        << "query [" << text << "] limit " << limit;
                    ++tally.queries;
                    if (!linear.results.empty()) ++tally.withHits;
                }
            }
        }
    }
    EXPECT_GT(tally.withHits, tally.queries / 2);
    // And the generated queries, which mix in stretches of the names.
    Generator gen(12);
    compare(database, gen, seen, 300, tally);
}

TEST_F(SearchIndexTest, AgreesWhereDenseListsEndEarlyOrMeetDecoys) {
    // A word in every other file of one directory only (a dense list whose bits end early or
    // start late), words in nearly every file (dense to the end), a rare one in the other
    // directory only, and decoys that hold every sequence of "alpha" but not the word, which
    // the word rule rejects in the middle of a run of 64 numbers.
    const std::string early = box.sharedDir() + "/early";
    const std::string late = box.sharedDir() + "/late";
    std::filesystem::create_directories(early);
    std::filesystem::create_directories(late);
    for (int f = 0; f < 1200; ++f) {
        const std::string name =
            std::to_string(f) + " alpha" + (f % 2 ? " delta" : "") + " beta.mp3";
        ASSERT_TRUE(test::makeSizedFile(early + "/" + name, 1));
    }
    for (int f = 0; f < 1500; ++f) {
        std::string name = std::to_string(f) + (f % 7 == 0 ? " alph pha" : "") + " beta gamma";
        if (f % 50 == 0) name += " zeta alpha";
        ASSERT_TRUE(test::makeSizedFile(late + "/" + name + ".mp3", 1));
    }
    SharedFileDatabase database(box.sharedDir(), "mp3", clock);
    ASSERT_GE(test::scanToEnd(database, 1000), 0);
    ASSERT_EQ(database.fileCount(), 2700);
    int withHits = 0;
    for (const char* text : {"delta beta", "delta gamma", "zeta delta", "zeta alpha", "alpha beta",
                             "alpha gamma", "beta alpha delta", "pha alph gamma", "late alpha"}) {
        for (int32_t limit : {-1, 64, 1}) {
            QueryHitInfo indexed, linear;
            database.search(text, indexed, limit);
            database.searchLinear(text, linear, limit);
            ASSERT_EQ(hitsOf(indexed), hitsOf(linear)) << "query [" << text << "] limit " << limit;
            if (!linear.results.empty()) ++withHits;
        }
    }
    EXPECT_GT(withHits, 15);
}

}  // namespace
}  // namespace tessorin
