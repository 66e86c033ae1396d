/* What the JavaScript layer (src/wasm.js) needs to know of the receiver
 * library's C interface: the constants of QelReceiver.h and the layout of
 * the structures that cross into JavaScript, as this compiler lays them out
 * (offsetof, sizeof, each field's type), so that JavaScript restates no
 * offset, number or symbol. QELW_Facts returns them as one JSON text. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "QelReceiver.h"

typedef struct {
    const char* name;
    long value;
} Constant;

typedef struct {
    const char* name;
    size_t offset;
    size_t size;
    const char* type; /* how JavaScript reads and writes it */
} Field;

typedef struct {
    const char* name;
    size_t size;
    const Field* fields;
    size_t count;
} Layout;

#define FIELD_TYPE(value) \
    _Generic((value), int : "i32", int64_t : "i64", size_t : (sizeof(size_t) == 8 ? "u64" : "u32"), float : "f32", \
             double : "f64", char* : "ascii")
#define FIELD(type, field)                                                                      \
    {                                                                                           \
#field, offsetof(type, field), sizeof(((type*)0)->field), FIELD_TYPE(((type*)0)->field) \
    }
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))
#define LAYOUT(type, fields)                       \
    {                                              \
#type, sizeof(type), fields, COUNT(fields) \
    }

/* Mode names of the JavaScript API. */
static const Constant kModes[] = {{"audible", QELR_MODE_AUDIBLE},
                                  {"nonaudible", QELR_MODE_NONAUDIBLE},
                                  {"compression", QELR_MODE_COMPRESSION},
                                  {"custom", QELR_MODE_CUSTOM},
                                  {"all", QELR_MODE_ALL},
                                  {"phone", QELR_MODE_PHONE}};
/* Event kinds, by the event types of the JavaScript API. */
static const Constant kEvents[] = {
    {"start", QELR_EVENT_START}, {"token", QELR_EVENT_TOKEN}, {"message", QELR_EVENT_MESSAGE}};
static const Constant kResults[] = {{"band", QELR_ERROR_BAND}};

/* The fields JavaScript reads or writes. */
static const Field kEventFields[] = {
    FIELD(QELR_Event, kind),     FIELD(QELR_Event, at),         FIELD(QELR_Event, start),
    FIELD(QELR_Event, position), FIELD(QELR_Event, token),      FIELD(QELR_Event, text),
    FIELD(QELR_Event, ok),       FIELD(QELR_Event, confidence), FIELD(QELR_Event, error_confidence),
    FIELD(QELR_Event, noise_db), FIELD(QELR_Event, volume_db),  FIELD(QELR_Event, mode),
    FIELD(QELR_Event, drift)};
static const Field kOptionFields[] = {FIELD(QELR_Options, size), FIELD(QELR_Options, max_drift),
                                      FIELD(QELR_Options, fast), FIELD(QELR_Options, custom_base),
                                      FIELD(QELR_Options, custom_separation)};
static const Field kEncodeOptionFields[] = {FIELD(QELR_EncodeOptions, size), FIELD(QELR_EncodeOptions, custom_base),
                                            FIELD(QELR_EncodeOptions, custom_separation)};
static const Layout kLayouts[] = {LAYOUT(QELR_Event, kEventFields), LAYOUT(QELR_Options, kOptionFields),
                                  LAYOUT(QELR_EncodeOptions, kEncodeOptionFields)};

static char gText[4096];
static size_t gUsed;

/* Appends to gText; a text cut short at its end fails JSON.parse loudly. */
__attribute__((format(printf, 1, 2))) static void append(const char* format, ...)
{
    if (gUsed >= sizeof gText) return;
    va_list arguments;
    va_start(arguments, format);
    gUsed += (size_t)vsnprintf(gText + gUsed, sizeof gText - gUsed, format, arguments);
    va_end(arguments);
}

static void appendConstants(const char* name, const Constant* constants, size_t count)
{
    append(",\"%s\":{", name);
    for (size_t i = 0; i < count; ++i) append("%s\"%s\":%ld", i ? "," : "", constants[i].name, constants[i].value);
    append("}");
}

static void appendLayout(const Layout* layout)
{
    append("\"%s\":{\"size\":%zu,\"fields\":{", layout->name, layout->size);
    for (size_t i = 0; i < layout->count; ++i) {
        const Field* f = &layout->fields[i];
        append("%s\"%s\":{\"offset\":%zu,\"size\":%zu,\"type\":\"%s\"}", i ? "," : "", f->name, f->offset, f->size,
               f->type);
    }
    append("}}");
}

QELR_EXPORT const char* QELW_Facts(void)
{
    if (gUsed) return gText;
    append("{\"alphabet\":\"%s\",\"symbols\":%d,\"maxDrift\":%.17g", QELR_ALPHABET, QELR_MESSAGE_SYMBOLS,
           QELR_MAX_DRIFT);
    appendConstants("modes", kModes, COUNT(kModes));
    appendConstants("events", kEvents, COUNT(kEvents));
    appendConstants("results", kResults, COUNT(kResults));
    append(",\"layouts\":{");
    for (size_t i = 0; i < COUNT(kLayouts); ++i) {
        if (i) append(",");
        appendLayout(&kLayouts[i]);
    }
    append("}}");
    return gText;
}
