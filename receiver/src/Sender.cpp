#include "Sender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "EncoderMultiTone.h"
#include "Globals.h"
#include "Resampler.h"

namespace QELR {

namespace {

// `samples` at `from` Hz, resampled whole to `to` Hz.
std::vector<float> resampled(const float* samples, size_t count, int from, int to)
{
    Resampler resampler(from, to);
    std::vector<float> out, rest;
    resampler.process(samples, count, out);
    resampler.finish(rest);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

bool encodeMessage(const char* text, const SendConfig& config, std::vector<float>& out)
{
    // A phone line's message is synthesised at the engine rate and
    // resampled to the line's; so is the signature laid over it.
    const int rate = engineRate(config.rate);
    const Geometry geometry = geometryForRate(rate);
    const int capacity = (int)((float)rate * 10.0f);
    QEL::EncoderMultiTone encoder((float)rate, capacity, geometry.window,
                                  sentBand(config.mode, geometry.window, config.custom));
    if (config.signature && config.signatureSize > 0) {
        const int size = (int)std::min<int64_t>(config.signatureSize, capacity);
        if (rate == config.rate) {
            encoder.SetAudioSignature(size, config.signature);
        } else {
            // Samples that are not finite count as 0, before the resampler
            // could spread them.
            std::vector<float> signature(config.signature, config.signature + size);
            for (float& v : signature) v = std::isfinite(v) ? v : 0.0f;
            signature = resampled(signature.data(), signature.size(), config.rate, rate);
            encoder.SetAudioSignature((int)signature.size(), signature.data());
        }
    }
    if (config.randomNotes) encoder.SetRandomNotesLevel(config.randomNotesDb);
    const int type = config.randomNotes ? 1 : (config.melody ? 2 : 0);
    const int melodySize = config.melody ? (int)strnlen(config.melody, capacity) : 0;
    const int count =
        encoder.EncodeDataToAudioBuffer(text, type, QEL::Globals::numWordTokens, config.melody, melodySize);
    if (count < 0) return false;
    out.resize((size_t)count);
    for (size_t done = 0; done < out.size();) {
        const int got = encoder.GetEncodedAudioBuffer(out.data() + done);
        if (got <= 0) break;
        done += (size_t)got;
    }
    if (rate != config.rate) out = resampled(out.data(), out.size(), rate, config.rate);
    return true;
}

}  // namespace QELR
