/*
 * Assembles one JSON object holding the version, limits, defaults, rates, modes, event and result
 * codes and structure layouts. A small writer appends to a single string: the root object is
 * opened first, the writer is passed by reference to one helper per section, and the root is
 * closed last. A helper must close whatever it opens before returning, because keys and commas
 * depend on the nesting. Band figures are worked out for the default custom band. The finished
 * text is built once and shared by later callers.
 */
#include "Facts.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "Bands.h"
#include "Modes.h"
#include "QelReceiver.h"

namespace QELR {

namespace {

// A JSON text written in order; the writer places the commas.
class Json {
public:
    // The prefix comes before the push because the bracket is itself a value of the enclosing
    // level: its comma and key belong there, and only then does a fresh level begin. A null key is
    // for the root and for array elements.
    void open(const char* key, char bracket)
    {
        prefix(key);
        mText += bracket;
        mFirst.push_back(true);
    }
    // Must match the latest open in kind and order. Popping returns to the enclosing level, which
    // open already marked as holding a value, so whatever follows there gets its comma.
    void close(char bracket)
    {
        mText += bracket;
        mFirst.pop_back();
    }
    void text(const char* key, const char* value)
    {
        prefix(key);
        quoted(value);
    }
    void number(const char* key, double value)
    {
        prefix(key);
        // JSON has no infinity or NaN, so such a value becomes null to keep the text parseable.
        if (!std::isfinite(value)) {
            mText += "null";
            return;
        }
        char digits[32];
        // Seventeen significant digits let a parser recover the same double, and whole numbers
        // come out without a point: 8000 gives 8000, while 0.1 gives 0.10000000000000001.
        std::snprintf(digits, sizeof digits, "%.17g", value);
        mText += digits;
    }
    void flag(const char* key, bool value)
    {
        prefix(key);
        mText += value ? "true" : "false";
    }
    const std::string& result() const { return mText; }

private:
    // The first value of a level finds true, writes no comma and clears it; the second finds false
    // and is preceded by one. The root has no level around it, so it skips this step.
    void prefix(const char* key)
    {
        if (!mFirst.empty()) {
            if (!mFirst.back()) mText += ',';
            mFirst.back() = false;
        }
        if (key) {
            quoted(key);
            mText += ':';
        }
    }
    void quoted(const char* value)
    {
        mText += '"';
        for (const char* c = value; *c; ++c) {
            if (*c == '"' || *c == '\\') mText += '\\';
            mText += *c;
        }
        mText += '"';
    }

    std::string mText;
    // One entry per bracket still open, innermost last: true until that level holds a value.
    std::vector<bool> mFirst;
};

// How a binding reads a field of each type.
template <typename T>
const char* fieldType()
{
    // Pointers and arrays are named by kind alone, an array's length being left to the field's
    // size; numbers also carry their width, so an int64_t gives i64.
    if (std::is_pointer<T>::value) return "pointer";
    if (std::is_array<T>::value) return "ascii";
    if (std::is_floating_point<T>::value) return sizeof(T) == 4 ? "f32" : "f64";
    if (std::is_unsigned<T>::value) return sizeof(T) == 4 ? "u32" : "u64";
    return sizeof(T) == 4 ? "i32" : "i64";
}

// Both strings are literals, the field's spelled name and the result of fieldType, so plain
// pointers to them stay valid.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    const char* type;
};
// Takes name, offset, size and type from a single mention of the field, so the four cannot
// disagree. The name in the JSON is the member's own spelling.
#define QELR_FIELD(type, field) \
    Field { #field, offsetof(type, field), sizeof(type::field), fieldType < decltype(type::field)>() }

void layout(Json& json, const char* name, size_t size, const std::vector<Field>& fields)
{
    json.open(name, '{');
    json.number("size", (double)size);
    json.open("fields", '{');
    for (const Field& f : fields) {
        json.open(f.name, '{');
        json.number("offset", (double)f.offset);
        json.number("size", (double)f.size);
        json.text("type", f.type);
        json.close('}');
    }
    json.close('}');
    json.close('}');
}

// The fields are listed by hand: a new member shows up here only once it is added to its list,
// whereas sizeof follows the structure by itself.
void layouts(Json& json)
{
    json.open("layouts", '{');
    layout(json, "QELR_Options", sizeof(QELR_Options),
           {QELR_FIELD(QELR_Options, size), QELR_FIELD(QELR_Options, max_drift), QELR_FIELD(QELR_Options, fast),
            QELR_FIELD(QELR_Options, custom_base), QELR_FIELD(QELR_Options, custom_separation),
            QELR_FIELD(QELR_Options, report_heard)});
    layout(json, "QELR_EncodeOptions", sizeof(QELR_EncodeOptions),
           {QELR_FIELD(QELR_EncodeOptions, size), QELR_FIELD(QELR_EncodeOptions, melody),
            QELR_FIELD(QELR_EncodeOptions, random_notes), QELR_FIELD(QELR_EncodeOptions, random_notes_db),
            QELR_FIELD(QELR_EncodeOptions, signature), QELR_FIELD(QELR_EncodeOptions, signature_size),
            QELR_FIELD(QELR_EncodeOptions, custom_base), QELR_FIELD(QELR_EncodeOptions, custom_separation)});
    layout(json, "QELR_Event", sizeof(QELR_Event),
           {QELR_FIELD(QELR_Event, kind), QELR_FIELD(QELR_Event, at), QELR_FIELD(QELR_Event, start),
            QELR_FIELD(QELR_Event, position), QELR_FIELD(QELR_Event, token), QELR_FIELD(QELR_Event, text),
            QELR_FIELD(QELR_Event, ok), QELR_FIELD(QELR_Event, confidence), QELR_FIELD(QELR_Event, error_confidence),
            QELR_FIELD(QELR_Event, noise_db), QELR_FIELD(QELR_Event, volume_db), QELR_FIELD(QELR_Event, mode),
            QELR_FIELD(QELR_Event, drift), QELR_FIELD(QELR_Event, engine)});
    json.close('}');
}

struct Named {
    const char* name;
    int value;
};

void numbers(Json& json, const char* key, const std::vector<Named>& named)
{
    json.open(key, '{');
    for (const Named& n : named) json.number(n.name, n.value);
    json.close('}');
}

// Every rate `mode` may be used at, with its band there (for the default
// custom band) and whether the rate carries it.
void rates(Json& json, const Mode& mode)
{
    json.open("rates", '[');
    for (int rate : ratesOf(mode)) {
        const Span span = bandSpan(mode.number, rate, CustomBand{});
        json.open(nullptr, '{');
        json.number("rate", rate);
        json.number("lowest", span.lowest);
        json.number("highest", span.highest);
        // The span above is written whether or not the rate carries it, so a reader has to check
        // this flag before using the rate.
        json.flag("carried", carries(mode.number, rate, CustomBand{}));
        json.close('}');
    }
    json.close(']');
}

// The lowest input rate at which a receiver of `mode` listens for a band.
int lowestInputRate(const Mode& mode)
{
    // Zero means none found yet, and is returned when no plan has a rate that carries it. Given 0,
    // 16000 and 8000 in turn, the loop passes over 0, takes 16000 and then replaces it with 8000.
    int lowest = 0;
    for (int plan : mode.heard) {
        const int rate = lowestRateCarrying(plan, CustomBand{});
        if (rate > 0 && (lowest == 0 || rate < lowest)) lowest = rate;
    }
    return lowest;
}

void modes(Json& json)
{
    json.open("modes", '[');
    for (const Mode& mode : modeTable()) {
        json.open(nullptr, '{');
        json.text("name", mode.name);
        json.number("number", mode.number);
        json.open("heard", '[');
        // Plans are written as mode names, so each plan in the table needs a mode that modeHearing
        // finds.
        for (int plan : mode.heard) json.text(nullptr, modeHearing(plan)->name);
        json.close(']');
        json.text("sends", modeHearing(mode.sent)->name);
        json.flag("fast", mode.fastPath());
        json.flag("customBand", mode.customBand());
        json.number("lowestInputRate", lowestInputRate(mode));
        rates(json, mode);
        json.close('}');
    }
    json.close(']');
}

void defaults(Json& json)
{
    json.open("defaults", '{');
    json.text("sendMode", kDefaults.sendMode);
    json.text("listenMode", kDefaults.listenMode);
    json.number("rate", kDefaults.rate);
    json.number("maxDrift", kDefaults.maxDrift);
    // Read from a default-constructed CustomBand, the same one the modes' spans and lowest input
    // rates are computed with, so these figures describe the band behind them.
    json.number("customBase", CustomBand{}.base);
    json.number("customSeparation", CustomBand{}.separation);
    json.number("randomNotesDb", kDefaults.randomNotesDb);
    json.close('}');
}

std::string build()
{
    Json json;
    json.open(nullptr, '{');
    json.number("versionNumber", QELR_VERSION_NUMBER);
    json.text("alphabet", QELR_ALPHABET);
    json.number("symbols", QELR_MESSAGE_SYMBOLS);
    json.open("limits", '{');
    json.number("maxDrift", QELR_MAX_DRIFT);
    json.number("maxRandomNotesDb", QELR_MAX_RANDOM_NOTES_DB);
    json.number("minCustomSeparation", QELR_MIN_CUSTOM_SEPARATION);
    json.close('}');
    defaults(json);
    json.open("rates", '[');
    for (int rate : engineRates()) json.number(nullptr, rate);
    json.close(']');
    json.number("lineRate", kPhoneLineRate);
    json.number("fastRate", kFastRate);
    json.open("inputRates", '{');
    json.number("lowest", kLowestInputRate);
    json.number("highest", kHighestInputRate);
    json.close('}');
    modes(json);
    numbers(json, "events",
            {{"start", QELR_EVENT_START},
             {"token", QELR_EVENT_TOKEN},
             {"message", QELR_EVENT_MESSAGE},
             {"heard", QELR_EVENT_HEARD}});
    numbers(json, "results",
            {{"ok", QELR_OK},
             {"argument", QELR_ERROR_ARGUMENT},
             {"mode", QELR_ERROR_MODE},
             {"rate", QELR_ERROR_RATE},
             {"text", QELR_ERROR_TEXT},
             {"band", QELR_ERROR_BAND},
             {"memory", QELR_ERROR_MEMORY},
             {"capacity", QELR_ERROR_CAPACITY}});
    layouts(json);
    json.close('}');
    return json.result();
}

}  // namespace

const std::string& factsText()
{
    // Initialised on the first call, even when several threads arrive together. If build throws,
    // the next call tries again; after success the reference stays valid until the program's
    // statics are destroyed.
    static const std::string text = build();
    return text;
}

}  // namespace QELR
