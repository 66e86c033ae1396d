#include "Sender.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "EncoderMultiTone.h"

namespace QELR {

bool encodeMessage(const char* text, const SendConfig& config, std::vector<float>& out)
{
    const Geometry geometry = geometryForRate(config.rate);
    const int capacity = (int)((float)config.rate * 10.0f);
    QEL::EncoderMultiTone encoder((float)config.rate, capacity, geometry.window,
                                  sentBand(config.mode, geometry.window, config.custom));
    if (config.signature && config.signatureSize > 0)
        encoder.SetAudioSignature((int)std::min<int64_t>(config.signatureSize, INT_MAX), config.signature);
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
    return true;
}

}  // namespace QELR
