/*
 * Checks a request to send and fills a SendConfig from it, stopping at the first check that fails;
 * the text is checked but not stored.
 */
#include "SendConfig.h"

#include <cmath>
#include <cstring>

#include "Globals.h"
#include "Modes.h"

namespace QELR {

bool isMessageText(const char* text)
{
    // Looking one character past the wanted length is enough to reject a longer text.
    if (!text || strnlen(text, QELR_MESSAGE_SYMBOLS + 1) != QELR_MESSAGE_SYMBOLS) return false;
    for (int i = 0; i < QELR_MESSAGE_SYMBOLS; ++i)
        if (QEL::Globals::getIdxFromChar(text[i]) < 0) return false;
    return true;
}

int configureSend(const char* text, int mode, int rate, const QELR_EncodeOptions& o, SendConfig& config)
{
    if (!isMode(mode)) return QELR_ERROR_MODE;
    if (!servesRate(mode, rate)) return QELR_ERROR_RATE;
    // NaN compares false with the limit, so it needs the finiteness test.
    if ((o.signature_size > 0 && !o.signature) || !std::isfinite(o.random_notes_db) ||
        o.random_notes_db > QELR_MAX_RANDOM_NOTES_DB)
        return QELR_ERROR_ARGUMENT;
    if (!isMessageText(text)) return QELR_ERROR_TEXT;
    if (o.melody)
        for (const char* m = o.melody; *m; ++m)
            if (QEL::Globals::getIdxFromChar(*m) < 0) return QELR_ERROR_TEXT;
    config.mode = mode;
    config.rate = rate;
    config.custom = CustomBand{o.custom_base, o.custom_separation};
    const QEL::ToneBand band = sentBand(mode, engineWindow(rate), config.custom);
    // By now mode, rate and custom are already overwritten, even on failure.
    if (!bandFitsRate(band, rate)) return findMode(mode)->customBand() ? QELR_ERROR_BAND : QELR_ERROR_RATE;
    // An empty melody becomes null, so encodeMessage picks type 0, not 2. The pointer is borrowed,
    // like the signature's: both must outlive the config's use.
    config.melody = o.melody && *o.melody ? o.melody : nullptr;
    config.randomNotes = o.random_notes != 0;
    config.randomNotesDb = o.random_notes_db;
    config.signature = o.signature;
    config.signatureSize = o.signature_size;
    return QELR_OK;
}

}  // namespace QELR
