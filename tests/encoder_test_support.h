// Helpers of the encoder tests: building encoders by name, reading a whole
// message out, and measuring tone amplitudes with a Hann-windowed DFT.
#ifndef QEL_ENCODER_TEST_SUPPORT_H
#define QEL_ENCODER_TEST_SUPPORT_H

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Encoder.h"
#include "EncoderAudibleMode.h"
#include "EncoderAudibleMultiToneMode.h"
#include "EncoderCompressionMultiToneMode.h"
#include "EncoderCustomMultiToneMode.h"
#include "EncoderNonAudibleMode.h"
#include "EncoderNonAudibleMultiToneMode.h"

namespace QEL {
namespace test {

enum class Kind { Audible, NonAudible, Compression, Custom, SingleAudible, SingleNonAudible };

inline const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Audible: return "Audible";
    case Kind::NonAudible: return "NonAudible";
    case Kind::Compression: return "Compression";
    case Kind::Custom: return "Custom";
    case Kind::SingleAudible: return "SingleAudible";
    default: return "SingleNonAudible";
    }
}

inline int windowFor(float rate)
{
    if (rate == 48000.0f || rate == 44100.0f) return 2048;
    if (rate == 22050.0f) return 1024;
    return 512;
}

inline std::unique_ptr<Encoder> makeEncoder(Kind k, float rate, int bufferSize = 1024)
{
    const int w = windowFor(rate);
    switch (k) {
    case Kind::Audible: return std::make_unique<EncoderAudibleMultiTone>(rate, bufferSize, w);
    case Kind::NonAudible: return std::make_unique<EncoderNonAudibleMultiTone>(rate, bufferSize, w);
    case Kind::Compression: return std::make_unique<EncoderCompressionMultiTone>(rate, bufferSize, w);
    case Kind::Custom: return std::make_unique<EncoderCustomMultiTone>(rate, bufferSize, w);
    case Kind::SingleAudible: return std::make_unique<EncoderAudible>(rate, bufferSize, w);
    default: return std::make_unique<EncoderNonAudible>(rate, bufferSize, w);
    }
}

// Reads the current message out piece by piece until a read returns 0.
inline std::vector<float> readAll(Encoder& e, int bufferSize = 1024)
{
    std::vector<float> all, piece(bufferSize);
    while (int n = e.GetEncodedAudioBuffer(piece.data())) all.insert(all.end(), piece.begin(), piece.begin() + n);
    return all;
}

// Encodes and reads out; the sample count returned by the encoder must match
// what the read-out delivers.
inline std::vector<float> encode(Encoder& e, const std::string& text, int type = 0, const char* melody = nullptr,
                                 int melodySize = 0)
{
    const int n = e.EncodeDataToAudioBuffer(text.c_str(), type, (int)text.size(), melody, melodySize);
    std::vector<float> all = readAll(e);
    if (n != (int)all.size()) all.clear();
    return all;
}

// Amplitude of a sinusoid of frequency f (Hz) in x[begin, end): Hann window,
// normalised so that a tone of amplitude A on f reads A.
inline double toneAmplitude(const std::vector<float>& x, int begin, int end, double f, double rate)
{
    const int n = end - begin;
    const double pi = 3.14159265358979323846;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (n - 1));
        const double a = 2.0 * pi * f * i / rate;
        re += w * x[begin + i] * std::cos(a);
        im -= w * x[begin + i] * std::sin(a);
        wsum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

// The text "abcdefghi" as sent: front door, text tokens 10..18, check token
// 30, and its eight Reed-Solomon tokens.
inline const std::vector<int>& abcdefghiCode()
{
    static const std::vector<int> code = {1, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30, 20, 0, 2, 30, 28, 9, 2, 5};
    return code;
}

}  // namespace test
}  // namespace QEL

#endif  // QEL_ENCODER_TEST_SUPPORT_H
