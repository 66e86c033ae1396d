// Engine handles through the exported functions, for tests: encoding a text
// and reading it out, and listening to audio as a receiving application does.
#ifndef QEL_CAPI_TEST_SUPPORT_H
#define QEL_CAPI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QelCoreLib_api.h"

namespace QEL {
namespace test {

inline constexpr int kBufferSize = 1024;

class Handle {
public:
    Handle(int mode, float rate) : mHandle(QEL_Create())
    {
        EXPECT_EQ(QEL_Configure(mode, rate, kBufferSize, mHandle), 0);
    }
    ~Handle() { QEL_Destroy(mHandle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void* get() const { return mHandle; }

    std::vector<float> readAll() const
    {
        std::vector<float> all, piece(kBufferSize);
        while (int n = QEL_GetEncodedAudioBuffer(piece.data(), mHandle))
            all.insert(all.end(), piece.begin(), piece.begin() + n);
        return all;
    }

    std::vector<float> encode(const std::string& text, int type = 0, const std::string& melody = "") const
    {
        const int n = QEL_EncodeDataToAudioBuffer(text.c_str(), (int)text.size(), type, melody.c_str(),
                                                  (int)melody.size(), mHandle);
        std::vector<float> all = readAll();
        EXPECT_EQ(n, (int)all.size());
        return all;
    }

private:
    void* mHandle;
};

struct Heard {
    bool started = false;
    int tokens = 0;
    int result = 0;  // 0 until the message is complete
    std::string text;
    // The confidence figures, the volume and the plan of the message.
    std::vector<float> figures;
    int mode = -1;

    bool operator==(const Heard& o) const
    {
        return started == o.started && tokens == o.tokens && result == o.result && text == o.text &&
               figures == o.figures && mode == o.mode;
    }
};

// Feeds half a second of silence, the audio and a second of silence to a
// receiving handle in pieces of the buffer size and collects what it reports.
inline Heard listen(const Handle& receiver, std::vector<float> audio, float rate)
{
    audio.insert(audio.begin(), (size_t)(rate / 2), 0.0f);
    audio.resize(audio.size() + (size_t)rate, 0.0f);
    Heard heard;
    for (size_t at = 0; at < audio.size() && heard.result == 0; at += kBufferSize) {
        const int n = (int)std::min<size_t>(kBufferSize, audio.size() - at);
        int status = QEL_DecodeAudioBuffer(audio.data() + at, n, receiver.get());
        // Each call reports its first event; feed nothing more until it is quiet.
        while (status != -1 && heard.result == 0) {
            if (status == -2) heard.started = true;
            if (status >= 0) ++heard.tokens;
            if (status == -3) {
                char text[16] = {0};
                heard.result = QEL_GetDecodedData(text, receiver.get());
                heard.text = text;
                void* h = receiver.get();
                heard.figures = {QEL_GetConfidence(h), QEL_GetConfidenceError(h), QEL_GetConfidenceNoise(h),
                                 QEL_GetReceivedQelsVolume(h)};
                heard.mode = QEL_GetDecodedMode(h);
            }
            if (heard.result == 0) status = QEL_DecodeAudioBuffer(nullptr, 0, receiver.get());
        }
    }
    return heard;
}

}  // namespace test
}  // namespace QEL

#endif  // QEL_CAPI_TEST_SUPPORT_H
