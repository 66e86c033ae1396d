// The engine's QEL_ functions with each allocation of a handle's life failing
// in turn: create, configure, a signature, encodings with either overlay,
// the read-out, decoding a message, the decoded data, a custom pair rebuilt
// for new settings, destroy. Every result must be the call's own or the
// documented failure (NULL, -1), with nothing leaked.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QelCoreLib_api.h"
#include "sweep.h"

namespace {

const float kRate = 48000.0f;
const int kPiece = 1024;

// A message of the all-modes sender behind the lead-in the decoder needs.
std::vector<float> heardMessage()
{
    void* h = QEL_Create();
    QEL_Configure(QEL_MODE_ALL, kRate, kPiece, h);
    std::vector<float> x(2048, 0.0f), piece(kPiece);
    QEL_EncodeDataToAudioBuffer("k7m8n9pqr", 9, 0, nullptr, 0, h);
    while (const int n = QEL_GetEncodedAudioBuffer(piece.data(), h))
        x.insert(x.end(), piece.begin(), piece.begin() + n);
    QEL_Destroy(h);
    x.resize(x.size() + 8192, 0.0f);
    return x;
}

// The buffers a cycle writes into, made before the sweep counts.
struct Buffers {
    std::vector<float> message = heardMessage();
    std::vector<float> signature = std::vector<float>(3000, 0.125f);
    std::vector<float> piece = std::vector<float>(kPiece);
    char text[16] = {};
};

const char* oneCycle(Buffers& b)
{
    void* h = QEL_Create();
    if (!h) return failing_allocator::failed() ? nullptr : "QEL_Create returned NULL without a failure";
    const char* wrong = nullptr;
    const auto expect = [&](bool ok, const char* what) {
        if (!ok && !wrong) wrong = what;
    };
    const bool configured = QEL_Configure(QEL_MODE_ALL, kRate, kPiece, h) == 0;
    expect(configured || failing_allocator::failed(), "QEL_Configure failed without a failure");
    const int signed_ = QEL_SetAudioSignature((int)b.signature.size(), b.signature.data(), h);
    expect(signed_ == 0 || signed_ == -1, "QEL_SetAudioSignature out of range");
    for (int type : {1, 2}) {
        const int n = QEL_EncodeDataToAudioBuffer("123456789", 9, type, "0c47c0", 6, h);
        expect(n > 0 || n == -1, "QEL_EncodeDataToAudioBuffer out of range");
        int read = 0;
        while (const int got = QEL_GetEncodedAudioBuffer(b.piece.data(), h)) {
            expect(got > 0 || !configured, "QEL_GetEncodedAudioBuffer out of range");
            if (got < 0) break;
            read += got;
        }
        expect(n <= 0 || read == n, "a message read out in part");
    }
    int complete = 0;
    for (size_t at = 0; at < b.message.size(); at += 4096) {
        const int size = (int)std::min<size_t>(4096, b.message.size() - at);
        int status = QEL_DecodeAudioBuffer(b.message.data() + at, size, h);
        while (status != QEL_DECODE_NEED_MORE_AUDIO) {
            expect(status >= QEL_DECODE_MESSAGE_COMPLETE && status <= 31, "QEL_DecodeAudioBuffer out of range");
            if (status == QEL_DECODE_MESSAGE_COMPLETE) {
                const int result = QEL_GetDecodedData(b.text, h);
                expect(result == QEL_CHECK_AGREES || result == -1, "QEL_GetDecodedData out of range");
                complete += result == QEL_CHECK_AGREES && std::strcmp(b.text, "k7m8n9pqr") == 0;
            }
            status = QEL_DecodeAudioBuffer(b.message.data(), 0, h);
        }
    }
    expect(complete == 1 || failing_allocator::failed(), "the message was not decoded");
    const int custom = QEL_Configure(QEL_MODE_CUSTOM, 44100.0f, kPiece, h);
    expect(custom == 0 || custom == -1, "QEL_Configure out of range");
    const int rebuilt = QEL_SetCustomBaseFreq(13000.0f, 2, h);
    expect(rebuilt == 0 || rebuilt == -1, "QEL_SetCustomBaseFreq out of range");
    QEL_SetCustomBaseFreq(12000.0f, 1, nullptr);
    QEL_Destroy(h);
    return wrong;
}

}  // namespace

int main(int argc, char** argv)
{
    Buffers buffers;
    return sweep::main(argc, argv, {{"engine, all modes at 48000 Hz", [&] { return oneCycle(buffers); }}});
}
