#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "application/Application.h"
#include "peer/Message.h"
#include "share/SharedFileDatabase.h"
#include "support/Sandbox.h"
#include "support/ShareTree.h"

namespace tessorin {
namespace {

TEST(ExtractWords, FollowsTheQuoteAndBudgetRules) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"Blue RIVER", {"blue", "river"}},
        {"rock'n'roll", {"rock", "n", "roll"}},
        {"  --mp3--  ", {"mp3"}},
        {"\"open road\"", {"open road"}},
        {"\"Mixed CASE!\" x", {"mixed case!", "x"}},
        {"a\"b c\"", {"ab c"}},          // opening quotes continue the word in progress
        {"abc\"def", {"abcdef"}},        // unclosed quotes: the word ends with the text
        {"\"\"abc", {}},                 // an empty pair first ends the list at once
        {"abc \"\" def", {"abc"}},       // an empty word ends the list
        {"abc\"\"def", {"abc", "def"}},  // closing quotes end the word in progress
        {"\"-\"", {"-"}},
        {"!!! ???", {}},
        {"", {}},
        {"caf\xe9 bar", {"caf", "bar"}},  // bytes of 128 and above separate words
        {"\"caf\xe9\"", {"caf\xe9"}},     // but are kept inside quotes
        {"one two three four five six seven eight nine ten eleven",
         {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}},
        {"\"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" \"i\" \"j\"",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        {std::string("river\0zzz", 9), {"river"}},  // the text ends at its NUL
    };
    for (const Case& c : cases) EXPECT_EQ(extractWords(c.text), c.words) << c.text;
}

TEST(WordMatches, ComparesAsTheMatchingRulesSay) {
    struct Case {
        const char* word;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"river", "Blue River - Live.mp3", true},
        {"RIVER", "blue river", true},
        {"mp3", "SONG.MP3", true},
        {"3", "song.mp3", true},  // a one-character word matches a character that ends the text
        {"3", "3 songs", true},   // or stands before a blank
        {"3", "mp3s", false},
        {"n", "rock n roll", true},
        {"n", "rock'n'roll", false},
        {"n", "rocknroll", false},
        {"open road", "The Open Road.mp3", true},
        {"open road", "open_road.mp3", false},
        {"ab", "xAB", true},
        {"abc", "xab", false},  // the rest of the word would run past the text
        {"abcd", "zzABCD", true},
        {"abcd", "abcx abcd", true},
        {"a@", "a`", true},  // bit 0x20 is ignored in the first two characters
        {"", "abc", false},
        {"abc", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wordMatches(c.word, c.text), c.matches) << c.word << " in " << c.text;
}

// A small shared tree under a root called "music", with a "jazz" directory below it.
class LocalSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* names[] = {"music/Blue River - Live.mp3", "music/Rock n Roll.mp3",
                               "music/rocknroll.mp3",         "music/The Open Road.mp3",
                               "music/open_road.mp3",         "music/track3.wav",
                               "music/jazz/Take Five.mp3",    "music/jazz/Blue in Green.mp3"};
        for (const char* name : names) ASSERT_TRUE(test::makeSizedFile(box.path(name), 1500));
        database =
            std::make_unique<SharedFileDatabase>(box.path("music"), kDefaultExtensions, clock);
        ASSERT_GE(test::scanToEnd(*database, 50), 0);
        ASSERT_EQ(database->fileCount(), 8);
    }

    // Every file index whose name is one of `names`, ascending.
    std::vector<uint32_t> indexesOf(const std::set<std::string>& names) const {
        std::vector<uint32_t> indexes;
        for (int32_t i = 0; i < database->fileCount(); ++i) {
            if (names.count(std::string(database->file(i).name)))
                indexes.push_back(static_cast<uint32_t>(i));
        }
        return indexes;
    }

    std::vector<uint32_t> search(const std::string& text, int32_t limit) const {
        QueryHitInfo hits;
        database->search(text, hits, limit);
        std::vector<uint32_t> indexes;
        for (const QueryHitResult& result : hits.results) {
            indexes.push_back(result.fileIndex);
            EXPECT_EQ(result.name, database->file(static_cast<int32_t>(result.fileIndex)).name);
            EXPECT_EQ(result.fileSize, 1500u);
            EXPECT_TRUE(result.extra.empty());
        }
        return indexes;
    }

    test::Sandbox box;
    ManualClock clock;
    std::unique_ptr<SharedFileDatabase> database;
};

TEST_F(LocalSearchTest, FindsFilesByNameOrByDirectory) {
    const std::set<std::string> all = {"Blue River - Live.mp3", "Rock n Roll.mp3",  "rocknroll.mp3",
                                       "The Open Road.mp3",     "open_road.mp3",    "track3.wav",
                                       "Take Five.mp3",         "Blue in Green.mp3"};
    struct Case {
        std::string query;
        std::set<std::string> hits;
    };
    const Case cases[] = {
        {"river", {"Blue River - Live.mp3"}},
        {"RiVeR", {"Blue River - Live.mp3"}},
        {"rock'n'roll", {"Rock n Roll.mp3"}},  // n only before a blank: not rocknroll
        {"3",
         {"Blue River - Live.mp3", "Rock n Roll.mp3", "rocknroll.mp3", "The Open Road.mp3",
          "open_road.mp3", "Take Five.mp3", "Blue in Green.mp3"}},
        {"\"open road\"", {"The Open Road.mp3"}},
        {"open road", {"The Open Road.mp3", "open_road.mp3"}},
        {"music", all},  // only in the shared root's path
        {"jazz", {"Take Five.mp3", "Blue in Green.mp3"}},
        {"jazz blue", {}},  // jazz in the path, blue in the name: no hit...
        {"music jazz", {"Take Five.mp3", "Blue in Green.mp3"}},  // ...both in the path: a hit
        {"blue green", {"Blue in Green.mp3"}},
        {"five music", {}},  // split between name and path
        {"blue river live mp3 blu riv liv mp ive zzzz",
         {"Blue River - Live.mp3"}},  // ten words, nine used
        {"blue river live mp3 blu riv liv zzzz ive", {}},
        {"wav", {"track3.wav"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.query, -1), indexesOf(c.hits)) << c.query;
}

TEST_F(LocalSearchTest, HonoursTheLimit) {
    struct Case {
        std::string query;
        int32_t limit;
        std::vector<uint32_t> expected;
    };
    std::vector<uint32_t> mp3 =
        indexesOf({"Blue River - Live.mp3", "Rock n Roll.mp3", "rocknroll.mp3", "The Open Road.mp3",
                   "open_road.mp3", "Take Five.mp3", "Blue in Green.mp3"});
    std::vector<uint32_t> firstTwoMp3(mp3.begin(), mp3.begin() + 2);
    const Case cases[] = {
        {"mp3", 0, {}},
        {"mp3", 1, {mp3.front()}},  // the lowest-indexed hit only
        {"mp3", 2, firstTwoMp3},
        {"mp3", 100, mp3},
        {"mp3", -1, mp3},
        {"!!!", 3, {0, 1, 2}},  // no words: every file is a hit, from index 0
        {"\"\"river", 2, {0, 1}},
        {"", -5, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search(c.query, c.limit), c.expected) << c.query << " / " << c.limit;
}

TEST_F(LocalSearchTest, AppendsToTheResultsAlreadyThere) {
    QueryHitInfo hits;
    hits.port = 6346;
    hits.appendResult(99, "earlier", "", 5);
    database->search("river", hits, 64);
    ASSERT_EQ(hits.results.size(), 2u);
    EXPECT_EQ(hits.results[0].name, "earlier");
    EXPECT_EQ(hits.results[1].name, "Blue River - Live.mp3");
    EXPECT_EQ(hits.port, 6346);
}

TEST(LocalSearch, AnEmptyDatabaseFindsNothing) {
    ManualClock clock;
    SharedFileDatabase database("", kDefaultExtensions, clock);
    test::scanToEnd(database, 50);
    for (const char* query : {"", "mp3", "!!!"}) {
        QueryHitInfo hits;
        database.search(query, hits, -1);
        EXPECT_TRUE(hits.results.empty()) << query;
    }
}

}  // namespace
}  // namespace tessorin
