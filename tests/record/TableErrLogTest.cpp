// The scrambled "tablerr.log" entries and their reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/TableErrLog.h"

namespace {

// A scrambled entry may contain zero bytes, so the string is built from the iterators and not from
// a C string. The text itself goes in as a C string and ends at its first zero.
std::string Entry(const std::string& text)
{
    const std::vector<uint8_t> e = ScrambleLine(text.c_str());
    return std::string(e.begin(), e.end());
}

TEST(TableErrLogTest, EntriesReadBackInOrder)
{
    // An empty text gives an entry made of the terminator alone, and it must come back as an empty
    // line, not be skipped.
    const std::vector<std::string> texts = {
        "", "a", std::string(25, 'k'), std::string(26, 'k'), std::string(27, 'k'),
        "\xb1\xed\xb8\xf1" "item.bin", // GBK bytes pass unchanged
        std::string(kScrambleMaxText, 'z'),
    };
    std::string log;
    for (const std::string& t : texts) {
        const std::string e = Entry(t);
        // Scrambling never changes the length of a text; only the terminator adds to it.
        EXPECT_EQ(t.size() + kScrambleTerminatorSize, e.size()) << t.size();
        log += e;
    }
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadScrambledLog(log.data(), log.size(), &lines));
    EXPECT_EQ(texts, lines);
}

TEST(TableErrLogTest, EntriesAreScrambledAndRestartTheKey)
{
    const std::string text = "resbin\\absent_table.bin";
    const std::string e = Entry(text);
    EXPECT_EQ(std::string::npos, e.find("absent"));
    // The key starts over at every entry, so an entry does not depend on
    // what stands before it in the file.
    const std::string after = Entry("x") + e;
    EXPECT_EQ(e, after.substr(Entry("x").size()));
    // A text beyond the entry buffer keeps its first kScrambleMaxText bytes.
    const std::string longText(kScrambleMaxText + 100, 'q');
    std::vector<std::string> lines;
    // The shortened entry still gets its terminator, or the reader below would refuse it.
    const std::string cut = Entry(longText);
    ASSERT_TRUE(ReadScrambledLog(cut.data(), cut.size(), &lines));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(longText.substr(0, kScrambleMaxText), lines[0]);
}

// A false result does not empty the list: entries completed before the damage are still handed
// over, and the damaged one is left out entirely.
TEST(TableErrLogTest, DamagedLogGivesTheEntriesBeforeTheDamage)
{
    const std::string good = Entry("first") + Entry("second");
    const size_t secondStart = Entry("first").size();
    std::string badTerminator = good;
    // The second byte from the end lies in the terminator of "second", so "first" stays readable.
    badTerminator[good.size() - 2] ^= 0x01;
    std::string overlong;
    // Scrambles one byte more than the longest text by hand, XORing with the key from its start
    // and repeating it. The entry placed after it does have a terminator, but that comes too late,
    // so the reader must give up and not run on to it.
    for (size_t i = 0; i <= kScrambleMaxText; ++i)
        overlong.push_back(static_cast<char>('w' ^ kScrambleKey[i % kScrambleKeySize]));
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", true, {}},
        {"whole", good, true, {"first", "second"}},
        {"cut inside a text", good.substr(0, secondStart + 3), false, {"first"}},
        {"cut inside a terminator", good.substr(0, good.size() - 1), false, {"first"}},
        {"terminator changed", badTerminator, false, {"first"}},
        {"no terminator within the longest text", Entry("first") + overlong + Entry("x"), false, {"first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        // An empty log counts as undamaged and gives true with no lines.
        EXPECT_EQ(c.ok, ReadScrambledLog(c.bytes.data(), c.bytes.size(), &lines));
        EXPECT_EQ(c.lines, lines);
    }
}

} // namespace
