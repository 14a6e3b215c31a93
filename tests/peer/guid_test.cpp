/*
 * Checks the text form of a 16-byte GUID, its view as four words and the making of new ones. The
 * hex and word tests share one GUID whose bytes count from 0 to 15, so a swapped or shifted byte
 * shows. The creation test feeds in chosen random bytes to reach the all-zero case.
 */
#include "peer/Guid.h"

#include <gtest/gtest.h>

#include "platform/Random.h"

namespace tessorin {
namespace {

Guid sequentialGuid() {
    Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
    return g;
}

TEST(Guid, HexFormBothWays) {
    Guid g = sequentialGuid();
    EXPECT_EQ(guidToHex(g), "000102030405060708090A0B0C0D0E0F");
    Guid back;
    ASSERT_TRUE(guidFromHex("000102030405060708090A0B0C0D0E0F", back));
    EXPECT_EQ(back, g);
    Guid high;
    ASSERT_TRUE(guidFromHex("FFFEFDFCFBFAF9F8F7F6F5F4F3F2F1F0", high));
    EXPECT_EQ(high.bytes[0], 0xFF);
    EXPECT_EQ(high.bytes[15], 0xF0);
}

TEST(Guid, FromHexAcceptsOnlyUpperCaseHexInTheFirst32Characters) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", false},        // lower case
        {"000102030405060708090A0B0C0D0E0", false},         // 31 characters
        {"", false},                                        // empty
        {"000102030405060708090A0B0C0D0E0G", false},        // not a hex digit
        {"00010203 405060708090A0B0C0D0E0F0", false},       // a blank
        {"000102030405060708090A0B0C0D0E0Fxyz%%%%", true},  // 40: the rest is not looked at
    };
    for (const Case& c : cases) {
        Guid out;
        // A refused text says nothing about what is left in out, so the value is compared only
        // after a success.
        EXPECT_EQ(guidFromHex(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, sequentialGuid());
        }
    }
}

TEST(Guid, WordsAreLittleEndian) {
    Guid g = sequentialGuid();
    EXPECT_EQ(g.word(0), 0x03020100u);
    EXPECT_EQ(g.word(3), 0x0F0E0D0Cu);
}

TEST(Guid, CreateNeverReturnsAllZero) {
    ScriptedRandom random;
    const uint8_t zeros[16] = {};
    // Sixteen zero bytes would make the forbidden GUID. One word is then raised by 1, and the
    // others stay 0.
    random.queueBytes(zeros, sizeof zeros);
    random.queuePick(6);  // word 6 & 3 = 2 gets the increment
    Guid g = createGuid(random);
    EXPECT_FALSE(g.isZero());
    EXPECT_EQ(g.word(2), 1u);
    EXPECT_EQ(g.word(0) | g.word(1) | g.word(3), 0u);

    SystemRandom system;
    EXPECT_NE(createGuid(system), createGuid(system));
}

}  // namespace
}  // namespace tessorin
