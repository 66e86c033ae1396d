// Handles never disturb each other: what one sends and hears does not depend
// on how other handles were configured, and handles used on separate threads
// at once give what the same work gives on one thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "QelCoreLib_api.h"
#include "capi_test_support.h"

namespace QEL {
namespace test {
namespace {

const int kModes[] = {QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE, QEL_MODE_COMPRESSION, QEL_MODE_ALL, QEL_MODE_CUSTOM};

class EngineIndependence : public ::testing::TestWithParam<std::tuple<int, float>> {
protected:
    void TearDown() override { QEL_SetCustomBaseFreq(12000.0f, 1, nullptr); }
};

// Configures a handle of every mode at every window size in between, and a
// custom handle with another separation.
void configureOthers()
{
    for (int mode : kModes)
        for (float rate : {11025.0f, 22050.0f, 44100.0f, 48000.0f}) {
            Handle other(mode, rate);
            other.encode("vvvvvvvvv");
        }
    Handle custom(QEL_MODE_CUSTOM, 22050.0f);
    EXPECT_EQ(QEL_SetCustomBaseFreq(12000.0f, 4, custom.get()), 0);
}

TEST_P(EngineIndependence, WhatAHandleSendsAndHearsIgnoresOtherConfigurations)
{
    const int mode = std::get<0>(GetParam());
    const float rate = std::get<1>(GetParam());
    Handle sender(mode, rate), receiver(mode, rate);
    const std::vector<float> before = sender.encode("0123abcdv", 2, "0c7");

    configureOthers();
    const std::vector<float> after = sender.encode("0123abcdv", 2, "0c7");
    EXPECT_EQ(after, before);
    const Heard heard = listen(receiver, after, rate);
    EXPECT_EQ(heard.result, QEL_CHECK_AGREES);
    EXPECT_EQ(heard.text, "0123abcdv");
}

INSTANTIATE_TEST_SUITE_P(EveryMode, EngineIndependence,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::Values(44100.0f, 48000.0f)),
                         [](const auto& info) {
                             return "Mode" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string((int)std::get<1>(info.param));
                         });

// One piece of work: a handle sends a text, another handle of the same
// configuration hears it, and both are destroyed.
struct Work {
    int mode;
    float rate;
    const char* text;
};

struct Outcome {
    std::vector<float> sent;
    Heard heard;
    bool operator==(const Outcome& o) const { return sent == o.sent && heard == o.heard; }
};

Outcome perform(const Work& w)
{
    Handle sender(w.mode, w.rate), receiver(w.mode, w.rate);
    Outcome outcome;
    outcome.sent = sender.encode(w.text, 2, "7c0");
    outcome.heard = listen(receiver, outcome.sent, w.rate);
    return outcome;
}

// Mixed bands, rates and windows: 22050 Hz (1024 points) beside 44100 and
// 48000 Hz (2048), the custom band beside the fixed ones.
const Work kWorks[] = {
    {QEL_MODE_AUDIBLE, 22050.0f, "abcdefghi"},     {QEL_MODE_NONAUDIBLE, 48000.0f, "0123456v9"},
    {QEL_MODE_COMPRESSION, 44100.0f, "vvvv00001"}, {QEL_MODE_CUSTOM, 48000.0f, "k7m8n9pqr"},
    {QEL_MODE_ALL, 44100.0f, "123456789"},         {QEL_MODE_AUDIBLE, 48000.0f, "s0s1s2s3s"},
    {QEL_MODE_CUSTOM, 44100.0f, "u1u2u3u4u"},      {QEL_MODE_COMPRESSION, 22050.0f, "fedcba987"},
};
const int kNumWorks = sizeof kWorks / sizeof kWorks[0];

TEST(Threads, EightThreadsWithTheirOwnEnginesGiveTheSingleThreadedResults)
{
    std::vector<Outcome> expected;
    for (const Work& w : kWorks) expected.push_back(perform(w));
    // Only the audible band fits below 11025 Hz.
    for (int i = 0; i < kNumWorks; ++i) {
        if (kWorks[i].rate == 22050.0f && kWorks[i].mode != QEL_MODE_AUDIBLE) continue;
        ASSERT_EQ(expected[i].heard.text, kWorks[i].text) << "work " << i;
    }

    const int kThreads = 8;
    const int kRounds = 3;
    // Thread t performs works t, t + 1, ... so that every work runs beside
    // different neighbours in each round.
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &outcomes] {
            for (int r = 0; r < kRounds; ++r) outcomes[t].push_back(perform(kWorks[(t + r) % kNumWorks]));
        });
    // The process-wide settings are written meanwhile, to the values they
    // hold, and random notes drawn.
    threads.emplace_back([] {
        Handle h(QEL_MODE_AUDIBLE, 44100.0f);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(QEL_SetSynthVolume(0.0f, nullptr), 0);
            EXPECT_EQ(QEL_SetCustomBaseFreq(12000.0f, 1, nullptr), 0);
            EXPECT_EQ(QEL_SetSynthMode(i, nullptr), 0);
            EXPECT_EQ(h.encode("123456789", 1).size(), 20u * 4608u);
        }
    });
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            const int w = (t + r) % kNumWorks;
            EXPECT_TRUE(outcomes[t][r] == expected[w]) << "thread " << t << " round " << r << " work " << w;
        }
}

}  // namespace
}  // namespace test
}  // namespace QEL
