// The receiver's own reading of the message code: the code words it computes
// are the ones the engine sends, and a word the correction gave up on is
// never reported as good, even when its check token agrees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageCode.h"
#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

const char* const kTexts[] = {"123456789", "0a1b2c3d4", "vvvvvvvvv", "000000000", "q9r8s7t6u"};

// The 20 symbols a receiver with the nominal engine alone decided for the
// message in `samples`.
std::vector<int> heardSymbols(const std::vector<float>& samples, int mode, int rate)
{
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.max_drift = 0.0;
    options.fast = 0;
    ReceiverPtr r = makeReceiver(mode, rate, &options);
    std::vector<int> symbols = {1, 19};
    for (const QELR_Event& e : listen(r.get(), inNoise(samples, rate / 2, rate / 2)))
        if (e.kind == QELR_EVENT_TOKEN) symbols.push_back(e.token);
    return symbols;
}

TEST(MessageCode, CodeWordsAreTheSymbolsTheEngineSends)
{
    MessageCode code;
    for (const auto& [mode, rate] :
         {std::pair{QELR_MODE_AUDIBLE, 48000}, {QELR_MODE_NONAUDIBLE, 44100}, {QELR_MODE_COMPRESSION, 48000}})
        for (const char* text : kTexts) {
            std::vector<int> word;
            ASSERT_TRUE(code.codeWord(text, word));
            EXPECT_EQ(heardSymbols(encode(text, mode, rate), mode, rate), word) << text;
        }
}

TEST(MessageCode, ReachIsFourWrongSymbolsAndTheRepairedOnesAreCounted)
{
    MessageCode code;
    std::vector<int> word;
    ASSERT_TRUE(code.codeWord("123456789", word));
    for (const auto& [wrong, reachable] : {std::pair{0, true}, {4, true}, {5, false}, {20, false}}) {
        std::vector<int> heard = word;
        for (int i = 0; i < wrong; ++i) heard[i] = (heard[i] + 1) % 32;
        EXPECT_EQ(code.repaired(heard.data(), 20, "123456789") <= MessageCode::kReach, reachable) << wrong;
        EXPECT_EQ(code.repaired(heard.data(), 20, "123456789"), wrong);
    }
    EXPECT_TRUE(code.repaired(word.data(), 19, "123456789") > MessageCode::kSymbols);
    EXPECT_FALSE(code.repaired(word.data(), 19, "123456789") <= MessageCode::kReach);
    EXPECT_FALSE(code.repaired(word.data(), 20, "12345678") <= MessageCode::kReach);
    EXPECT_FALSE(code.repaired(word.data(), 20, "12345678w") <= MessageCode::kReach);
}

// The start, text and check tokens of message `first` followed by the parity
// tokens of message `second`.
std::vector<float> spliced(const char* first, const char* second, int mode, int rate, size_t token)
{
    std::vector<float> a = encode(first, mode, rate);
    const std::vector<float> b = encode(second, mode, rate);
    std::copy(b.begin() + 12 * token, b.begin() + 20 * token, a.begin() + 12 * token);
    return a;
}

TEST(MessageCode, AWordBeyondRepairWithAnAgreeingCheckIsNotGood)
{
    for (const auto& [mode, rate] :
         {std::pair{QELR_MODE_AUDIBLE, 48000}, {QELR_MODE_NONAUDIBLE, 48000}, {QELR_MODE_AUDIBLE, 44100}}) {
        const size_t token = encode("123456789", mode, rate).size() / 20;
        const std::vector<float> samples = spliced("123456789", "v0u1t2s3r", mode, rate, token);
        QELR_Options options;
        QELR_DefaultOptions(&options, sizeof options);
        options.max_drift = 0.0;
        options.fast = 0;
        ReceiverPtr r = makeReceiver(mode, rate, &options);
        const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), inNoise(samples, rate / 2, rate / 2)));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_STREQ(messages[0].text, "123456789");
        EXPECT_EQ(messages[0].ok, 0);
        EXPECT_EQ(messages[0].error_confidence, 1.0f);  // the correction changed nothing
    }
}

TEST(MessageCode, RepairedWordsStayGood)
{
    const int rate = 48000;
    std::vector<float> sent = encode("123456789", QELR_MODE_AUDIBLE, rate);
    const std::vector<float> other = encode("v0u1t2s3r", QELR_MODE_AUDIBLE, rate);
    const size_t token = sent.size() / 20;
    // Four parity tokens of another message: four wrong symbols, repaired.
    std::copy(other.begin() + 12 * token, other.begin() + 16 * token, sent.begin() + 12 * token);
    ReceiverPtr r = makeReceiver(QELR_MODE_AUDIBLE, rate);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), inNoise(sent, rate / 2, rate / 2)));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, "123456789");
    EXPECT_EQ(messages[0].ok, 1);
}

}  // namespace
}  // namespace test
}  // namespace QELR
