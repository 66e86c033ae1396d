/*
 * QelReceiver: the receiver of QelCoreLib messages, for every language.
 *
 * A receiver hears the messages in a stream of audio fed in chunks of any
 * size. A cheap detector looks for the start of a message in every band it
 * listens for, at every sender clock within the search; engines wake only
 * where it sees one, resampled for that sender's clock, and are released
 * when their message completes. It lays a noise floor over digital
 * silence, merges what its engines heard and checks every message against
 * its code. Events are placed on the input's timeline (samples fed).
 *
 * Usage:
 *   QELR_Options options;
 *   QELR_DefaultOptions(&options, sizeof options);
 *   int result;
 *   QELR_Receiver* rx = QELR_Create(QELR_MODE_ALL, 48000, &options, &result);
 *   for (each chunk) {
 *       if (QELR_FeedFloat(rx, chunk, count) < 0) fail();
 *       QELR_Event event;
 *       while (QELR_NextEvent(rx, &event, sizeof event) == 1)
 *           if (event.kind == QELR_EVENT_MESSAGE && event.ok) use(event.text);
 *   }
 *   QELR_Flush(rx);   (then take the last events)
 *   QELR_Destroy(rx);
 *
 * Sending: QELR_Encode(text, mode, rate, NULL, NULL, 0) returns the number
 * of samples of the message; call it again with a buffer that holds them.
 *
 * Threads: different receivers may be used on different threads at once;
 * one receiver is used by one thread at a time. The library keeps no
 * process-wide state: everything a receiver or an encoding uses (the
 * custom band included) is given to it.
 *
 * All functions that return int return a QELR_RESULT (negative) on failure.
 *
 * Memory: an allocation that fails comes back as QELR_ERROR_MEMORY (from
 * QELR_Create as NULL), a receiver then left reset, and nothing is leaked.
 * Two libraries underneath cannot report every failure of their own:
 *   - FFTW's planner ends the process when it cannot allocate. It runs when
 *     the library is loaded, once for every transform length it uses, and
 *     never after;
 *   - libsoxr leaves some of its allocations unchecked, so that running out
 *     of memory inside it can end the process. It resamples the input at a
 *     rate no engine runs at (a phone line's, 96000 Hz...: QELR_Create,
 *     QELR_Reset), the input of nearly every engine
 *     as it wakes during a feed (all but those that read the nominal clock
 *     at the input's rate without a clock search), and a phone line's
 *     message (QELR_Encode).
 *
 * Growth: the structures only ever grow by fields appended at their end,
 * whose value 0 keeps the behaviour of a library without them. Every call
 * that a structure crosses knows how long the caller's is: QELR_Default...
 * and QELR_NextEvent are told it and write no byte beyond it, and the
 * option structures carry it in their `size` member (filled by
 * QELR_Default...), so a caller built against an older or a newer header
 * works with this library unchanged. Options whose size is shorter than
 * any such structure (not filled by QELR_Default...) are refused with
 * QELR_ERROR_ARGUMENT.
 */
#ifndef QELRECEIVER_H
#define QELRECEIVER_H

#include <stddef.h>
#include <stdint.h>

#include "QelVersion.h" /* QEL_VERSION_STRING and its parts */

#if defined(_WIN32)
#define QELR_EXPORT __declspec(dllexport)
#else
#define QELR_EXPORT __attribute__((visibility("default")))
#endif
/* On the functions whose result tells whether they worked or what they
 * found: the compiler warns where it is dropped. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define QELR_NODISCARD [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define QELR_NODISCARD __attribute__((warn_unused_result))
#else
#define QELR_NODISCARD
#endif

/* The version of this header (QelVersion.h's) as one number: major * 10000 +
 * minor * 100 + patch; QELR_VersionNumber gives the library's. */
#define QELR_VERSION_MAJOR QEL_VERSION_MAJOR
#define QELR_VERSION_MINOR QEL_VERSION_MINOR
#define QELR_VERSION_PATCH QEL_VERSION_PATCH
#define QELR_VERSION_NUMBER (QELR_VERSION_MAJOR * 10000 + QELR_VERSION_MINOR * 100 + QELR_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
typedef enum QELR_RESULT {
    QELR_OK = 0,
    QELR_ERROR_ARGUMENT = -1, /* a null pointer, or a count or option out of range */
    QELR_ERROR_MODE = -2,     /* not a QELR_MODE */
    QELR_ERROR_RATE = -3,    /* a rate the mode cannot be sent or heard at (QELR_ResultText names each band's lowest) */
    QELR_ERROR_TEXT = -4,    /* not QELR_MESSAGE_SYMBOLS symbols of QELR_ALPHABET */
    QELR_ERROR_BAND = -5,    /* custom tones a receiver at the rate does not hear, or a separation below -1 */
    QELR_ERROR_MEMORY = -6,  /* out of memory; a receiver is then left reset */
    QELR_ERROR_CAPACITY = -7 /* QELR_Encode: the buffer cannot hold the message */
} QELR_RESULT;

/* A message: nine symbols of this alphabet (upper case letters read as lower
 * case). */
#define QELR_ALPHABET "0123456789abcdefghijklmnopqrstuv"
#define QELR_MESSAGE_SYMBOLS 9

/* Modes, numbered as QelCoreLib's QEL_MODE (which has no phone mode). Their
 * names, bands and rates: QELR_ModeName, QELR_ModeFromName, QELR_Facts. */
typedef enum QELR_MODE {
    QELR_MODE_AUDIBLE = 2,     /* about 3.3 to 9.8 kHz */
    QELR_MODE_NONAUDIBLE = 3,  /* about 17.8 to 20 kHz */
    QELR_MODE_COMPRESSION = 4, /* about 14 to 15.7 kHz, survives lossy codecs */
    QELR_MODE_ALL = 5,         /* sends non-audible; hears audible, non-audible and compression */
    QELR_MODE_CUSTOM = 6,      /* nine tones from custom_base (options) */
    QELR_MODE_PHONE = 7        /* about 0.6 to 2.3 kHz, survives telephone lines; not a QEL_MODE */
} QELR_MODE;

/* Sampling rates. The engines run at 48000 and 44100 Hz for every mode, and
 * at 22050 and 11050 Hz for the bands below their half (audible, phone, a
 * low custom band); messages are sent at those rates, and in the phone mode
 * at a phone line's 8000 Hz too (encoded at 11050 Hz and resampled).
 *
 * A receiver takes input at any rate from 8000 to 384000 Hz (QELR_Facts:
 * "inputRates"), resampled inside to the engine rate that serves it: the
 * rate itself where an engine runs at it; 11050 Hz for 8000 Hz (a phone
 * line); for the 44.1 kHz family (multiples of 11025 Hz: 11025, 33075,
 * 88200, 176400 Hz...) the highest of 44100, 22050 and 11050 Hz not above
 * the rate, else 11050 Hz; 48000 Hz for every other rate (16000, 24000,
 * 32000, 96000, 192000 Hz...), whose senders used the 48 kHz tone plans.
 * Every position stays on the input's timeline. A rate carries a band whose
 * tones, shifted as far as a message shifts them, lie below half the rate
 * (resampled: below 0.913 of half the lower of the two rates, what the
 * resampler passes). A receiver of one band is refused a rate that does not
 * carry it (QELR_ERROR_RATE, or QELR_ERROR_BAND for the custom band); the
 * all-modes receiver listens for those of its bands that the rate carries
 * (QELR_ListenedBands), refused only when none fits. */

/* The farthest a search reaches on either side of the nominal clock. */
#define QELR_MAX_DRIFT 0.05
/* The closest custom tones: a custom_separation below this leaves them no
 * distance (QELR_ERROR_BAND). */
#define QELR_MIN_CUSTOM_SEPARATION -1

/* How a receiver listens; QELR_DefaultOptions fills the defaults. */
typedef struct QELR_Options {
    /* The length of this structure as the caller knows it (QELR_DefaultOptions
     * fills it). */
    size_t size;
    /* Sender clocks searched: within 1 - max_drift and 1 + max_drift (at
     * most QELR_MAX_DRIFT). 0 reads the nominal clock alone, which still hears senders
     * up to about 1 % off in the audible band and 0.3 % in the others.
     * Default 0.02. */
    double max_drift;
    /* The fast path: the audible band's engines decode at 22050 Hz. -1 on
     * for the modes it serves (audible and all, QELR_Facts) at input rates
     * read at 44100 or 48000 Hz (QELR_EngineRate), 0 off, 1 on (those modes
     * only). */
    int fast;
    /* The custom band: its lowest tone lies at the analysis bin nearest
     * custom_base Hz, its tones 3 * (custom_separation + 2) bins of a
     * 2048-point window at 44100 Hz apart (custom_separation
     * QELR_MIN_CUSTOM_SEPARATION or more). Defaults 12000 Hz and 1. A band is
     * served (else QELR_ERROR_BAND, from QELR_Create and QELR_Encode alike)
     * where its receiver hears it: its tones, shifted as far as a message
     * shifts them, below half the rate, and its lowest tone at least 1.5 bins
     * of the start detector's frames (half the engines' window) above 0 Hz,
     * which is 70.3 Hz at 48000 Hz and 64.6 Hz at the other rates. With
     * custom_separation -1 the tones lie too close for the clock search to
     * tell apart: that band is read at the nominal clock alone, as with
     * max_drift 0 (senders up to about 0.1 % off). */
    float custom_base;
    int custom_separation;
    /* Nonzero: also report every engine's messages before they are merged
     * (QELR_EVENT_HEARD), for measurements of the merge. */
    int report_heard;
} QELR_Options;

/* Fills `options`, whose structure is `size` bytes long (sizeof options), with
 * the defaults and its size. Returns QELR_OK, or QELR_ERROR_ARGUMENT (writing
 * nothing) for a null pointer or a size shorter than any QELR_Options. */
QELR_EXPORT int QELR_DefaultOptions(QELR_Options* options, size_t size);

/* Events. */
typedef enum QELR_EVENT_KIND {
    QELR_EVENT_START = 1,   /* the two start tokens of a message were heard */
    QELR_EVENT_TOKEN = 2,   /* a message token was decided */
    QELR_EVENT_MESSAGE = 3, /* a complete message */
    QELR_EVENT_HEARD = 4    /* one engine's message before the merge (report_heard) */
} QELR_EVENT_KIND;

typedef struct QELR_Event {
    int kind;
    /* Input position (samples fed, the quiet fed by QELR_Flush left out) of
     * the end of the frame that decided it. */
    int64_t at;
    /* START, MESSAGE, HEARD: estimated input position of the message's first
     * sample (within a few milliseconds, never before the first sample). */
    int64_t start;
    /* TOKEN: 1 to 9 the text, 10 the check token, 11 to 18 correction. */
    int position;
    /* TOKEN: the token decided, 0..31 (the symbol QELR_ALPHABET[token]). */
    int token;
    /* MESSAGE, HEARD: the nine symbols after correction and a NUL. */
    char text[QELR_MESSAGE_SYMBOLS + 1];
    /* MESSAGE, HEARD: 1 when the corrected check token agrees and the
     * symbols heard lie within the correction's reach of the message sent
     * for `text`; 0 for a message damaged beyond repair. */
    int ok;
    /* MESSAGE, HEARD: overall confidence 0..1; the share of the 12
     * protected symbols the correction left unchanged; the mean ratio of
     * the token tones to their band, dB; the level of the message, dB. */
    float confidence;
    float error_confidence;
    float noise_db;
    float volume_db;
    /* MESSAGE, HEARD: the mode heard (a QELR_MODE). */
    int mode;
    /* MESSAGE, HEARD: the sender's clock as estimated, the ratio to the
     * nominal one that the engine read the input at by the message's end
     * (it follows a clock that wanders); 1.0 exactly with max_drift 0.
     * It is measured against the tone plan of the receiver's own rate
     * family (44.1 or 48 kHz), so it includes the offset of a sender of the
     * other family, whose plan differs by a few tenths of a percent, not
     * uniformly: a 48 kHz sender heard at 44.1 kHz reads about +0.26 %
     * (audible), -0.11 % (non-audible), -0.05 to -0.35 % (compression, by
     * the tones of the text), a 44.1 kHz sender at 48 kHz the opposite;
     * phone plans differ by more than the search, which reads such a sender
     * at its edge. */
    double drift;
    /* HEARD: the band the engine listened for, 0 the first of those the
     * receiver listens for (QELR_ListenedBands; audible, non-audible,
     * compression for QELR_MODE_ALL at a rate that carries all three). */
    int engine;
} QELR_Event;

/* The receiver. */
typedef struct QELR_Receiver QELR_Receiver;

/* Creates a receiver of `mode` for input at `rate` Hz (8000 to 384000, see
 * the sampling rates above); `options` NULL for the defaults. Returns NULL on
 * failure, and stores the QELR_RESULT in *result unless result is NULL. */
QELR_NODISCARD QELR_EXPORT QELR_Receiver* QELR_Create(int mode, int rate, const QELR_Options* options, int* result);
/* Destroys the receiver; NULL is ignored. */
QELR_EXPORT void QELR_Destroy(QELR_Receiver* receiver);

/* A receiver in the caller's memory, for boards without a heap: built in
 * the `size` bytes at `memory` (aligned as malloc's), it keeps every block it
 * allocates there, the engines it wakes included, and is then used as any
 * other receiver (QELR_Destroy frees nothing, the memory staying the
 * caller's). It wakes an engine only while the memory holds one more, so
 * memory beyond what it needs lets more engines listen at once. Returns the
 * bytes a receiver of `mode` at `rate` needs (itself, one engine and some
 * room to spare), with the receiver in *receiver; or a QELR_RESULT, *receiver
 * NULL: QELR_ERROR_MEMORY when `size` is smaller. With `memory` NULL it
 * returns the bytes alone, measured in a block of the heap (QELR_ERROR_MEMORY
 * where there is none: build one in the memory there is instead). A call
 * that runs out of the memory returns QELR_ERROR_MEMORY and leaves the
 * receiver reset, as after QELR_Reset.
 * Only builds for caller memory (QELR_CALLER_MEMORY, as mcu/ builds for a
 * board) have it: elsewhere it returns QELR_ERROR_ARGUMENT. */
QELR_NODISCARD QELR_EXPORT int64_t QELR_CreateIn(void* memory, int64_t size, int mode, int rate,
                                                 const QELR_Options* options, QELR_Receiver** receiver);

/* Feeds the next `count` samples of the stream (mono, full scale 1.0; exact
 * zeros and samples that are not finite are read as a noise floor far below
 * hearing). Returns the number of events ready. */
QELR_NODISCARD QELR_EXPORT int QELR_FeedFloat(QELR_Receiver* receiver, const float* samples, int64_t count);
/* The same for 16-bit PCM (full scale 32768). */
QELR_NODISCARD QELR_EXPORT int QELR_FeedInt16(QELR_Receiver* receiver, const int16_t* samples, int64_t count);
/* Takes the next event into *event, a structure `size` bytes long (sizeof
 * event): returns 1, or 0 when none is ready. No byte beyond `size` is
 * written, and fields this library does not know read 0. A size shorter
 * than any QELR_Event is QELR_ERROR_ARGUMENT, the event staying ready. */
QELR_NODISCARD QELR_EXPORT int QELR_NextEvent(QELR_Receiver* receiver, QELR_Event* event, size_t size);
/* Ends the stream: completes a message that ends at the last sample fed and
 * reports every message still waiting for other engines. Returns the number
 * of events ready. Feeding may go on afterwards, as after a pause: the quiet
 * it feeds itself is not counted, in QELR_Position or in any event. */
QELR_NODISCARD QELR_EXPORT int QELR_Flush(QELR_Receiver* receiver);
/* Starts a new stream: fresh engines, position 0, no events. */
QELR_NODISCARD QELR_EXPORT int QELR_Reset(QELR_Receiver* receiver);
/* Samples fed since the stream started, or a QELR_RESULT. */
QELR_NODISCARD QELR_EXPORT int64_t QELR_Position(const QELR_Receiver* receiver);

/* Sending. */

/* The loudest random notes (100 dB, amplitude 100000): louder levels would
 * overflow the samples. */
#define QELR_MAX_RANDOM_NOTES_DB 100.0
typedef struct QELR_EncodeOptions {
    /* The length of this structure as the caller knows it
     * (QELR_DefaultEncodeOptions fills it). */
    size_t size;
    /* Symbols of QELR_ALPHABET, one note per token, mixed over the message
     * (cut to ten seconds); NULL for none. */
    const char* melody;
    /* Nonzero: random gliding notes over the message instead, at
     * random_notes_db dB (finite, at most QELR_MAX_RANDOM_NOTES_DB). */
    int random_notes;
    float random_notes_db;
    /* Samples laid over the start of the message (cut to its length; the
     * sum clamped to [-1, 1] there); NULL for none. */
    const float* signature;
    int64_t signature_size;
    /* The custom band, as in QELR_Options. */
    float custom_base;
    int custom_separation;
} QELR_EncodeOptions;

/* Fills `options`, `size` bytes long, with the defaults and its size: no
 * overlay, no signature, 0 dB, the custom band of QELR_DefaultOptions.
 * Returns as QELR_DefaultOptions does. */
QELR_EXPORT int QELR_DefaultEncodeOptions(QELR_EncodeOptions* options, size_t size);

/* The message for `text` (QELR_MESSAGE_SYMBOLS symbols) in `mode` at `rate`
 * Hz, mono float samples; `options` NULL for the defaults. Returns the
 * number of samples of the message, and writes them to `samples` only when
 * `capacity` holds them all (else, with a buffer given, QELR_ERROR_CAPACITY):
 * call it with no buffer first to learn the size. */
QELR_NODISCARD QELR_EXPORT int64_t QELR_Encode(const char* text, int mode, int rate, const QELR_EncodeOptions* options,
                                               float* samples, int64_t capacity);

/* Sending block by block, in the caller's memory, with no heap and no
 * buffer of the whole message (for small boards):
 *
 *   static uint64_t memory[QELR_SENDER_BYTES / 8];   (or QELR_SenderSize())
 *   QELR_Sender* tx = QELR_SenderStart(memory, sizeof memory, text, mode, rate, NULL, &result);
 *   while ((n = QELR_SenderRead(tx, block, block_size)) > 0) play(block, n);
 *
 * The samples are QELR_Encode's: bit for bit where the FPU has double
 * precision, within 1e-6 where it has single precision alone; at a phone
 * line's 8000 Hz resampled by a small filter of the sender's own, within
 * 1e-3 of QELR_Encode's. The sender keeps pointers to the options' melody
 * and signature, which must stay valid while it is read; a signature is not
 * taken at 8000 Hz. The memory holds no resource: reuse it at will. */
typedef struct QELR_Sender QELR_Sender;
/* An upper bound of QELR_SenderSize(), for static buffers. */
#define QELR_SENDER_BYTES 1280
/* The bytes a sender needs, on 8-byte aligned memory. */
QELR_NODISCARD QELR_EXPORT int QELR_SenderSize(void);
/* Starts sending `text` (as QELR_Encode) in `memory`, which holds `size`
 * bytes; NULL on failure, with the QELR_RESULT in *result unless result is
 * NULL (QELR_ERROR_CAPACITY: too little or misaligned memory). */
QELR_NODISCARD QELR_EXPORT QELR_Sender* QELR_SenderStart(void* memory, int size, const char* text, int mode, int rate,
                                                         const QELR_EncodeOptions* options, int* result);
/* The number of samples of the whole message. */
QELR_NODISCARD QELR_EXPORT int64_t QELR_SenderTotal(const QELR_Sender* sender);
/* Writes the next samples, at most `count`, to `samples`; returns how many,
 * 0 once the message is complete, or a QELR_RESULT. */
QELR_NODISCARD QELR_EXPORT int QELR_SenderRead(QELR_Sender* sender, float* samples, int count);

/* The band of `mode` at `rate` Hz (`options` NULL for the defaults; only the
 * custom band is read from them): the lowest tone and the highest frequency
 * a message holds, the largest position shift included, in Hz. For the
 * all-modes receiver, the lowest and highest of its three bands. Returns
 * QELR_OK (the band need not fit the rate), or QELR_ERROR_MODE,
 * QELR_ERROR_RATE for a rate outside 8000 to 384000 Hz (at another rate than
 * the engines', the band as the receiver reads it: at its engine rate),
 * QELR_ERROR_ARGUMENT for a null output, QELR_ERROR_MEMORY. */
QELR_NODISCARD QELR_EXPORT int QELR_Band(int mode, int rate, const QELR_Options* options, float* lowest,
                                         float* highest);

/* The rate the engines of a receiver at `rate` Hz run at, which its input
 * is resampled to (see the sampling rates above), or QELR_ERROR_RATE for a
 * rate outside 8000 to 384000 Hz. */
QELR_NODISCARD QELR_EXPORT int QELR_EngineRate(int rate);

/* The bands a receiver of `mode` at `rate` Hz listens for (`options` NULL for
 * the defaults; only the custom band is read): those of the mode's bands that
 * the rate carries, each as the QELR_MODE that hears it alone, in the order
 * of QELR_Event.engine. Writes the first `capacity` of them to `modes` (NULL
 * with capacity 0 only counts them) and returns how many there are: 0 where
 * the rate carries none, which QELR_Create refuses. Or QELR_ERROR_MODE,
 * QELR_ERROR_RATE for a rate outside 8000 to 384000 Hz, QELR_ERROR_ARGUMENT
 * (a negative capacity, a null buffer for a positive one, options too short),
 * QELR_ERROR_MEMORY. */
QELR_NODISCARD QELR_EXPORT int QELR_ListenedBands(int mode, int rate, const QELR_Options* options, int* modes,
                                                  int capacity);

/* The name of `mode` ("audible", "nonaudible", "compression", "all",
 * "custom", "phone"; static text), or NULL for a number that is no
 * QELR_MODE. */
QELR_NODISCARD QELR_EXPORT const char* QELR_ModeName(int mode);
/* The QELR_MODE named `name` in any case, '-' and '_' left out ("Non-Audible"
 * is QELR_MODE_NONAUDIBLE); QELR_ERROR_MODE for no mode's name,
 * QELR_ERROR_ARGUMENT for NULL. */
QELR_NODISCARD QELR_EXPORT int QELR_ModeFromName(const char* name);
/* The library's facts as one JSON text (static), for bindings that would
 * otherwise restate them: the version number; the alphabet and symbols per
 * message; the limits and the defaults (the modes and rate a binding uses
 * when its caller names none, and those of QELR_Default...); the engine
 * rates, a telephone line's and the fast path's; the input rates a receiver
 * takes; every mode in order of number with its name, the modes whose bands
 * it hears (in the order of QELR_Event.engine), the mode whose band it
 * sends, whether the fast path serves it, whether its band is the caller's
 * custom band, the lowest input rate that carries a band of it (for the
 * default custom band), and every engine rate it may use with its band
 * there (QELR_Band for the default custom band) and whether that rate
 * carries it; the event kinds and results by name; and the layout of
 * QELR_Options, QELR_EncodeOptions and QELR_Event as this library was
 * compiled (each field's offset, size and type). NULL when out of memory. */
QELR_NODISCARD QELR_EXPORT const char* QELR_Facts(void);

/* A sentence for a QELR_RESULT (static text). QELR_ERROR_RATE's names the
 * input rates and the lowest rate of every built-in band, and the rates
 * messages are sent at; builds for caller memory, whose RAM is the
 * receiver's, give a short sentence instead. */
QELR_NODISCARD QELR_EXPORT const char* QELR_ResultText(int result);
/* "QelReceiver version " QEL_VERSION_STRING ("QelReceiver version 1.0.0"). */
QELR_NODISCARD QELR_EXPORT const char* QELR_GetVersion(void);
/* The library's QELR_VERSION_NUMBER, which a caller may hold against the one
 * of the header it was built with. */
QELR_NODISCARD QELR_EXPORT int QELR_VersionNumber(void);
/* The version text of the engine built into this library (the engine's own
 * QEL_GetVersion: "QelCoreLib version 1.0.0 [PyQelSDK]"; static text), so
 * that a binding tells it without loading the engine library too. */
QELR_NODISCARD QELR_EXPORT const char* QELR_EngineVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* QELRECEIVER_H */
