// The Reed-Solomon codec: field tables, generator, parity and correction.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ReedSolomon.h"

using QEL::ReedSolomon;

namespace {

// Drives a Reed-Solomon codec over 32 symbols with fixed vectors, seeded random errors and damage
// beyond its reach. The helper encode runs SetMessage, Encode and GetCode in that order and yields
// the message followed by 8 parity symbols; decode does the reverse through SetCode, Decode and
// GetMessage. Both work on the caller's codec object, so msg_len and recd carry over from one call
// to the next within a test.
std::vector<int> encode(ReedSolomon& rs, const std::vector<int>& message)
{
    rs.SetMessage(message);
    rs.Encode();
    std::vector<int> code;
    rs.GetCode(code);
    return code;
}

std::vector<int> decode(ReedSolomon& rs, const std::vector<int>& received)
{
    // SetCode judges the word against msg_len, which an earlier encode of another length may have
    // changed, so it is set back to 12 first.
    rs.msg_len = 12;
    rs.SetCode(received);
    rs.Decode();
    std::vector<int> message;
    rs.GetMessage(message);
    return message;
}

std::vector<int> head(const std::vector<int>& v, int n) { return std::vector<int>(v.begin(), v.begin() + n); }

}  // namespace

TEST(ReedSolomon, FieldAndGeneratorCheckValues)
{
    ReedSolomon rs;
    const int first[] = {1, 2, 4, 8, 16, 5, 10, 20, 13, 26, 17, 7};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(rs.alpha_to[i], first[i]);
    EXPECT_EQ(rs.alpha_to[30], 18);
    // Zero is no power of the field's generator element, so its logarithm is marked with -1.
    EXPECT_EQ(rs.index_of[0], -1);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(rs.index_of[rs.alpha_to[i]], i);
    // Coefficients are stored as exponents, lowest degree first; the final 0 stands for alpha^0 =
    // 1, the leading coefficient.
    const int generator[] = {5, 30, 9, 1, 19, 23, 22, 3, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rs.gg[i], generator[i]);
}

TEST(ReedSolomon, ParityCheckVectors)
{
    ReedSolomon rs;
    const std::vector<int> zeros(12, 0);
    EXPECT_EQ(encode(rs, zeros), std::vector<int>(20, 0));
    EXPECT_EQ(decode(rs, std::vector<int>(20, 0)), zeros);

    std::vector<int> one(12, 0);
    one[0] = 1;
    // A lone 1 in the first message symbol gives the generator's own lower coefficients as parity:
    // gg[0] = 5 gives alpha_to[5] = 5, and gg[1] = 30 gives alpha_to[30] = 18.
    const std::vector<int> parityOne = {5, 18, 26, 2, 6, 15, 21, 8};
    const std::vector<int> codeOne = encode(rs, one);
    EXPECT_EQ(std::vector<int>(codeOne.begin() + 12, codeOne.end()), parityOne);

    const std::vector<int> message = {1, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30};
    std::vector<int> expected = message;
    for (int p : {20, 0, 2, 30, 28, 9, 2, 5}) expected.push_back(p);
    EXPECT_EQ(encode(rs, message), expected);

    // The message length is not fixed at 12: 15 symbols plus 8 parity symbols make 23.
    const std::vector<int> longer(15, 3);
    EXPECT_EQ(head(encode(rs, longer), 15), longer);
    EXPECT_EQ(encode(rs, longer).size(), 23u);
}

TEST(ReedSolomon, CorrectsUpToFourErrorsAnywhere)
{
    ReedSolomon rs;
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> symbol(0, 31), position(0, 19), delta(1, 31);
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<int> message(12);
        for (int& s : message) s = symbol(rng);
        const std::vector<int> code = encode(rs, message);
        std::vector<int> received = code;
        const int errors = 1 + trial % 4;
        std::vector<bool> hit(20, false);
        for (int e = 0; e < errors;) {
            const int p = position(rng);
            // A position already hit is drawn again without counting, so the word has exactly the
            // intended number of wrong symbols. The delta is at least 1, so each XOR really
            // changes its symbol.
            if (hit[p]) continue;
            hit[p] = true;
            received[p] ^= delta(rng);
            ++e;
        }
        ASSERT_EQ(decode(rs, received), message) << "trial " << trial;
    }
}

TEST(ReedSolomon, BeyondFourErrorsNeverCrashesAndOftenLeavesTheWord)
{
    ReedSolomon rs;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> symbol(0, 31);
    int unchanged = 0;
    const int trials = 2000;
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<int> message(12);
        for (int& s : message) s = symbol(rng);
        std::vector<int> received = encode(rs, message);
        // Damages 5 to 10 distinct positions, as 7 and 20 share no factor; the XOR value is 1 to
        // 31, never zero. Trial 0 hits positions 0, 7, 14, 1 and 8.
        for (int p = 0; p < 5 + trial % 6; ++p) received[(p * 7 + trial) % 20] ^= 1 + (p + trial) % 31;
        const std::vector<int> result = decode(rs, received);
        ASSERT_EQ(result.size(), 12u);
        for (int v : result) ASSERT_TRUE(v >= 0 && v < 32);
        if (result == head(received, 12)) ++unchanged;
    }
    EXPECT_GT(unchanged, trials / 2);
}

TEST(ReedSolomon, LocatorOfTooHighDegreeLeavesTheReceivedWord)
{
    // Syndromes 1..7 vanish and syndrome 8 does not: the last Berlekamp step
    // builds a locator of degree 8, beyond the code's reach, and the word
    // must come back as received.
    ReedSolomon rs;
    std::vector<int> received(12, 0);
    for (int p : {22, 25, 17, 26, 5, 9, 5, 1}) received.push_back(p);
    EXPECT_EQ(decode(rs, received), std::vector<int>(12, 0));
    // recd keeps the 8 parity symbols first, then the message, then zeros up to 31 entries,
    // whereas the received word has its message first.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(rs.recd[i], i < 8 ? received[12 + i] : 0) << i;
}

TEST(ReedSolomon, SetCodeRefusesWordsItCannotHold)
{
    ReedSolomon rs;
    const std::vector<int> message = {1, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
    EXPECT_EQ(decode(rs, encode(rs, message)), message);
    const std::vector<int> before(rs.recd, rs.recd + 31);
    // With msg_len at 12 a word has 20 symbols, so 23 are refused and recd stays as it was.
    rs.SetCode(std::vector<int>(23, 7));
    EXPECT_EQ(std::vector<int>(rs.recd, rs.recd + 31), before);
    // Now the 20 symbols that follow are fewer than the message length alone.
    rs.msg_len = 23;
    rs.SetCode(std::vector<int>(20, 7));
    EXPECT_EQ(std::vector<int>(rs.recd, rs.recd + 31), before);
}

TEST(ReedSolomon, SymbolsOutsideTheFieldAreCorrectedAsErrors)
{
    ReedSolomon rs;
    const std::vector<int> message = {1, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
    std::vector<int> received = encode(rs, message);
    // One bad value falls in the message and one in the parity; as two errors they stay within the
    // limit of four.
    received[4] = -1;
    received[15] = 99;
    EXPECT_EQ(decode(rs, received), message);
}
