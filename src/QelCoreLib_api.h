/*
 * QelCoreLib: data over sound.
 *
 * A nine-symbol text (digits "0"-"9", letters "a"-"v", case-insensitive) is
 * turned into about two seconds of mono float audio, and recorded audio is
 * turned back into that text.
 *
 * Usage:
 *   void* h = QEL_Create();
 *   QEL_Configure(QEL_MODE_AUDIBLE, 48000.0f, 1024, h);
 *   int n = QEL_EncodeDataToAudioBuffer("123456789", 9, 0, NULL, 0, h);
 *   while ((n = QEL_GetEncodedAudioBuffer(buf, h)) > 0) play(buf, n);
 *   ...
 *   status = QEL_DecodeAudioBuffer(recorded, size, h);
 *   if (status == QEL_DECODE_MESSAGE_COMPLETE)
 *       ok = QEL_GetDecodedData(text, h) == QEL_CHECK_AGREES;
 *   QEL_Destroy(h);
 *
 * Every function that needs an engine returns -1 (0.0 for the float getters)
 * and touches no caller buffer when the handle is null or holds no
 * encoder/decoder pair (after QEL_Create alone or a failed QEL_Configure).
 * Running out of memory is reported the same way: QEL_Create returns NULL,
 * the functions that allocate return -1, and nothing is leaked. FFTW's
 * planner, which ends the process when it cannot allocate, runs only when
 * the library is loaded (once for each transform length it uses).
 *
 * Threads: different handles may be created, configured, used and destroyed
 * at the same time on different threads; one handle is used by one thread at
 * a time. Each handle's encoder and decoder fix their tone plan when
 * QEL_Configure builds them, so configuring one handle never changes what
 * another sends or hears.
 *
 * Process-wide settings (shared by every handle, safe to set from any
 * thread), and when each is read:
 *   - the custom base frequency (QEL_SetCustomBaseFreq): by a custom decoder
 *     when it is built, by a custom encoder at every encoding;
 *   - the custom separation (QEL_SetCustomBaseFreq): when a custom encoder
 *     or decoder is built (QEL_Configure, or QEL_SetCustomBaseFreq on a
 *     custom handle, which rebuilds its pair);
 *   - the random-note level (QEL_SetSynthVolume): at every encoding with
 *     random notes;
 *   - the synthesis mode (QEL_SetSynthMode): stored only.
 */
#ifndef QELCORELIB_API_H
#define QELCORELIB_API_H

#include <stdint.h>

#include "QelVersion.h" /* QEL_VERSION_STRING and its parts */

#if defined(_WIN32)
#define QEL_EXPORT __declspec(dllexport)
#else
#define QEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Texts: a message that receivers read holds QEL_MESSAGE_SYMBOLS symbols of
 * QEL_ALPHABET (upper case letters are read as lower case); the encoder also
 * sends texts of up to QEL_MAX_TEXT_SYMBOLS. */
#define QEL_ALPHABET "0123456789abcdefghijklmnopqrstuv"
#define QEL_MESSAGE_SYMBOLS 9
#define QEL_MAX_TEXT_SYMBOLS 20

/* QEL_DecodeAudioBuffer's events; 0..31 is a decided token. */
enum QEL_DECODE_STATUS {
    QEL_DECODE_NEED_MORE_AUDIO = -1,
    QEL_DECODE_START_FOUND = -2,
    QEL_DECODE_MESSAGE_COMPLETE = -3
};

/* QEL_GetDecodedData's results: the corrected check token agrees with the
 * text, or it does not. */
#define QEL_CHECK_AGREES 9
#define QEL_CHECK_DISAGREES (-9)

/* QEL_GetDecodedMode's plans heard. */
enum QEL_HEARD_PLAN {
    QEL_HEARD_NONE = -1,
    QEL_HEARD_AUDIBLE = 0,
    QEL_HEARD_NONAUDIBLE = 1,
    QEL_HEARD_COMPRESSION = 2,
    QEL_HEARD_CUSTOM = 3
};

/* Public mode numbers (0 and 1 are unused). */
typedef enum QEL_MODE {
    QEL_MODE_AUDIBLE = 2,     /* about 3.3 to 9.8 kHz */
    QEL_MODE_NONAUDIBLE = 3,  /* about 17.8 to 20 kHz */
    QEL_MODE_COMPRESSION = 4, /* about 14 to 15.7 kHz, survives lossy codecs */
    QEL_MODE_ALL = 5,         /* sends non-audible, listens to modes 2, 3 and 4 */
    QEL_MODE_CUSTOM = 6       /* nine tones from QEL_SetCustomBaseFreq's base */
} QEL_MODE;

/* Allocates an engine without encoder and decoder. */
QEL_EXPORT void* QEL_Create(void);
/* Destroys the engine and everything it holds; a null handle is ignored. */
QEL_EXPORT void QEL_Destroy(void* qelingObject);

/* "QelCoreLib version " QEL_VERSION_STRING " [PyQelSDK]" ("QelCoreLib version
   1.0.0 [PyQelSDK]"): static, never freed or written. */
QEL_EXPORT const char* QEL_GetVersion(void);
/* Writes "QelSound Python SDK" and its NUL (20 bytes); returns 19. */
QEL_EXPORT int QEL_GetVersionInfo(char* versioninfo);

/*
 * Builds the encoder/decoder pair of `mode` for `samplingRate` Hz and the
 * caller's buffer size. The analysis window is 2048 samples at 44100 and
 * 48000 Hz, 1024 at 22050 Hz, 512 at 11050 Hz and 256 at any other rate.
 * The previous pair is discarded first. Returns 0, or -1 (leaving the handle
 * without a pair) for a mode outside 2..6, a null handle, a sampling rate
 * that is not finite and positive or too low to give the analysis any frames,
 * or when the pair's buffers (ten seconds of output) cannot be allocated.
 */
QEL_EXPORT int32_t QEL_Configure(int mode, float samplingRate, int32_t bufferSize, void* qelingObject);

/*
 * Stores a copy of at most one message length of samples that is mixed over
 * the start of every following message (and clamped to [-1, 1] there); a
 * sample that is not finite counts as 0. A null buffer, a size of 0 or a
 * negative size removes the signature.
 */
QEL_EXPORT int32_t QEL_SetAudioSignature(int32_t samplesSize, const float* samplesBuffer, void* qelingObject);

/*
 * Synthesises the message for the first `size` symbols of `stringToEncode`
 * (9 for a regular message, at most 20) and returns its number of samples.
 * `type` 1 adds random gliding notes, `type` 2 mixes in the melody of
 * `melodySize` symbols of `melodyString` (cut to what ten seconds hold).
 * Returns -1 and leaves no message to read for a null text, a size below 9
 * or above 20, or a symbol outside the alphabet.
 */
QEL_EXPORT int32_t QEL_EncodeDataToAudioBuffer(const char* stringToEncode, int32_t size, int32_t type,
                                               const char* melodyString, int32_t melodySize, void* qelingObject);
/* Copies the next piece of at most the configured buffer size; 0 at the end. */
QEL_EXPORT int32_t QEL_GetEncodedAudioBuffer(float* audioBuffer, void* qelingObject);
/* Rewinds the read-out to the first sample; returns 0. */
QEL_EXPORT int32_t QEL_ResetEncodedAudioBuffer(void* qelingObject);

/*
 * Feeds `size` recorded samples (any size; a negative size counts as 0) and
 * returns the first event met: QEL_DECODE_NEED_MORE_AUDIO (-1),
 * QEL_DECODE_START_FOUND (-2), 0..31 a token decided, or
 * QEL_DECODE_MESSAGE_COMPLETE (-3). Audio not yet analysed stays buffered:
 * after an event, call again with size 0 to drain it.
 * A message is found only behind audio that the start search has analysed:
 * feed one analysis window (see QEL_Configure) of silence or noise ahead of
 * the first message after QEL_Configure. Measured (bench/lead_in), every
 * mode needs at most 650 samples at 48000 Hz, 484 at 44100 Hz, 242 at
 * 22050 Hz and 119 at 11050 Hz, and misses a message behind fewer: the
 * window leaves a margin of three times or more.
 */
QEL_EXPORT int32_t QEL_DecodeAudioBuffer(float* audioBuffer, int size, void* qelingObject);
/*
 * After QEL_DECODE_MESSAGE_COMPLETE: writes the nine decoded symbols and a
 * NUL (10 bytes) and returns QEL_CHECK_AGREES (+9) when the check token
 * agrees, QEL_CHECK_DISAGREES (-9) when it does not. Without a complete
 * message it returns -1 and writes an empty text.
 */
QEL_EXPORT int32_t QEL_GetDecodedData(char* stringDecoded, void* qelingObject);

/* Share of message symbols the error correction left unchanged, 0..1. */
QEL_EXPORT float QEL_GetConfidenceError(void* qelingObject);
/* Mean energy ratio of the message tokens, dB. */
QEL_EXPORT float QEL_GetConfidenceNoise(void* qelingObject);
/* Overall confidence 0..1. */
QEL_EXPORT float QEL_GetConfidence(void* qelingObject);
/* Level of the last message, dB; -infinity after QEL_Configure until a
 * message has been decoded. */
QEL_EXPORT float QEL_GetReceivedQelsVolume(void* qelingObject);
/* Plan heard (QEL_HEARD_PLAN): 0 audible, 1 non-audible, 2 compression,
 * 3 custom. A single-mode decoder reports its own plan from QEL_Configure on
 * (1 for a non-audible one, 3 for custom: not the QEL_MODE number); the
 * all-modes decoder reports -1 until it has found its first start. */
QEL_EXPORT int32_t QEL_GetDecodedMode(void* qelingObject);
/* Writes the latest energy spectrum (window size / 2 floats); returns that count. */
QEL_EXPORT int32_t QEL_GetSpectrum(float* spectrumBuffer, void* qelingObject);

/*
 * Sets the process-wide custom-mode settings: the lowest custom tone lies at
 * the bin nearest `baseFreq` Hz, and the tones are 3 * (qelsSeparation + 2)
 * bins of a 2048-point window at 44100 Hz apart. On a custom-mode engine the
 * pair is rebuilt at once (losing its signature and unread samples); other
 * custom engines send with the new base at their next encoding and take the
 * separation at their next QEL_Configure. Returns 0, or -1 when the rebuilt
 * pair cannot be allocated (the handle is then left without a pair).
 * Settings that put custom tones outside the analysed spectrum (a base
 * frequency below a few bins or near/above half the sampling rate), or a
 * separation of -2 or less (no tone distance), are accepted: the encoder
 * synthesises what it is asked, and the decoder treats tones outside its
 * spectrum as silent, so such messages are simply never heard.
 */
QEL_EXPORT int32_t QEL_SetCustomBaseFreq(float baseFreq, int qelsSeparation, void* qelingObject);
/* Custom decoder: frequency of the lowest tone, Hz; 0.0 for other modes. */
QEL_EXPORT float QEL_GetDecodingBeginFreq(void* qelingObject);
/* Custom decoder: one tone step above the highest tone, Hz; 0.0 otherwise. */
QEL_EXPORT float QEL_GetDecodingEndFreq(void* qelingObject);
/* Stores a process-wide synthesis mode (not used by any encoder); returns 0. */
QEL_EXPORT int32_t QEL_SetSynthMode(int synthMode, void* qelingObject);
/* Process-wide level in dB of the random-note overlay (type 1); returns 0,
 * or -1 (the level unchanged) for a level that is not finite. A level whose
 * amplitude would overflow a float (above about 770 dB) sounds at the
 * largest float amplitude, so that the samples stay finite. */
QEL_EXPORT int32_t QEL_SetSynthVolume(float synthVolume, void* qelingObject);

#ifdef __cplusplus
}
#endif

#endif /* QELCORELIB_API_H */
