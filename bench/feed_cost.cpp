// Feeding cost in C: the CPU time that receivers spend on streams fed in
// chunks, measured side by side in one process. The receiver library
// (QELR_FeedFloat), ggwave's C functions and the bare spectra a receiver
// cannot do without are each given a stream; the streams are taken in slices
// of whole chunks, each slice going to every contestant in turn, in an order
// that rotates from slice to slice, so that a machine that gets slower or
// faster during the run weighs on all of them alike. The CPU time is the
// process's, around the feeding calls alone. bench/idle_cost.py and
// bench/busy_speed.py run it beside their Python figures.
//
//   feed_cost RATE CHUNK SLICE_SECONDS [--ggwave MODULE LIBPYTHON]
//             [--library NAME PATH]... CONTESTANT...
//
//   CONTESTANT  receiver:MODE:DRIFT:FILE  a receiver of QELR_MODE MODE, max_drift
//                                   DRIFT ("-" for the default)
//         NAME:MODE:DRIFT:FILE      the same from the receiver library PATH
//                                   given as NAME (another build of it, to
//                                   time two builds in one run)
//         ggwave:FILE               ggwave's default receiver
//         engines:FILE              the engines' windowed transforms, one per hop
//         detector:FILE             the detector's glance while nothing is heard
//
// A kind may name a rate of its own (ggwave@48000:FILE); the others listen at
// RATE. FILE is a .npy file of float32 samples at that rate; slice n covers
// about the same seconds of every stream. ggwave's functions are
// taken from its Python module (MODULE, the ggwave*.so that pip builds, with
// the Python library LIBPYTHON whose symbols it refers to), so that its C
// figures and its Python figures come from the same machine code.
//
// Prints one line of JSON per CONTESTANT, in their order: CPU seconds, audio
// seconds, feeding calls, the texts of the good messages and the number of
// damaged ones.
#include <dlfcn.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bands.h"
#include "QelReceiver.h"
#include "SpectralAnalysis.h"

namespace {

using Stream = std::vector<float>;

// The samples of a .npy file of little-endian float32 in C order.
Stream readNpy(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw std::runtime_error("cannot open " + path);
    unsigned char lead[10];
    if (std::fread(lead, 1, 10, file.get()) != 10 || std::memcmp(lead, "\x93NUMPY", 6) != 0)
        throw std::runtime_error(path + " is not a .npy file");
    size_t headerSize = lead[8] | (size_t)lead[9] << 8;
    if (lead[6] >= 2) {  // versions 2 and 3: a 32-bit header length
        unsigned char more[2];
        if (std::fread(more, 1, 2, file.get()) != 2) throw std::runtime_error(path + ": truncated header");
        headerSize |= (size_t)more[0] << 16 | (size_t)more[1] << 24;
    }
    std::string header(headerSize, '\0');
    if (std::fread(&header[0], 1, headerSize, file.get()) != headerSize)
        throw std::runtime_error(path + ": truncated header");
    if (header.find("'<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos)
        throw std::runtime_error(path + " does not hold float32 samples in C order");
    const long start = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_END);
    Stream samples((size_t)(std::ftell(file.get()) - start) / sizeof(float));
    std::fseek(file.get(), start, SEEK_SET);
    if (std::fread(samples.data(), sizeof(float), samples.size(), file.get()) != samples.size())
        throw std::runtime_error(path + ": truncated data");
    return samples;
}

double cpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}

class Contestant {
public:
    Contestant(const Stream& stream, int rate) : mStream(stream), mRate(rate) {}
    virtual ~Contestant() = default;
    // Feeds samples [from, to) of the stream, `chunk` at a time.
    void feedSlice(int64_t from, int64_t to, int64_t chunk)
    {
        const double began = cpuSeconds();
        for (int64_t at = from; at < to; at += chunk) {
            feed(at, std::min(chunk, to - at));
            ++mCalls;
        }
        mCpu += cpuSeconds() - began;
    }
    void finish()
    {
        const double began = cpuSeconds();
        end();
        mCpu += cpuSeconds() - began;
    }
    const Stream& stream() const { return mStream; }
    int rate() const { return mRate; }
    void print() const;

protected:
    virtual void feed(int64_t at, int64_t count) = 0;
    virtual void end() {}
    const Stream& mStream;
    const int mRate;
    std::vector<std::string> mGood;
    int64_t mDamaged = 0;

private:
    double mCpu = 0.0;
    int64_t mCalls = 0;
};

void Contestant::print() const
{
    std::printf("{\"cpu\": %.9f, \"audio\": %.6f, \"calls\": %" PRId64 ", \"damaged\": %" PRId64 ", \"good\": [", mCpu,
                (double)mStream.size() / mRate, mCalls, mDamaged);
    for (size_t i = 0; i < mGood.size(); ++i) {
        std::printf("%s\"", i ? ", " : "");
        // Texts are printable ASCII; anything else is written as a JSON escape.
        for (unsigned char c : mGood[i])
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
                std::putchar(c);
            else
                std::printf("\\u%04x", c);
        std::putchar('"');
    }
    std::printf("]}\n");
}

// `function` from the shared library `library` (of `what`), by its name.
template <typename F>
void take(void* library, const char* what, const char* name, F& function)
{
    void* found = dlsym(library, name);
    if (!found) throw std::runtime_error(std::string(what) + ": no " + name);
    function = reinterpret_cast<F>(found);
}

// The receiver library's functions that a contestant calls: those linked in,
// or those of another build of the library, loaded apart from them.
struct ReceiverLibrary {
    decltype(&QELR_DefaultOptions) defaultOptions = QELR_DefaultOptions;
    decltype(&QELR_Create) create = QELR_Create;
    decltype(&QELR_Destroy) destroy = QELR_Destroy;
    decltype(&QELR_FeedFloat) feedFloat = QELR_FeedFloat;
    decltype(&QELR_Flush) flush = QELR_Flush;
    decltype(&QELR_NextEvent) nextEvent = QELR_NextEvent;
    decltype(&QELR_ResultText) resultText = QELR_ResultText;

    ReceiverLibrary() = default;
    explicit ReceiverLibrary(const std::string& path)
    {
        // Its own symbols first, so that its calls stay within that build.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!library) throw std::runtime_error(dlerror());
        take(library, "receiver library", "QELR_DefaultOptions", defaultOptions);
        take(library, "receiver library", "QELR_Create", create);
        take(library, "receiver library", "QELR_Destroy", destroy);
        take(library, "receiver library", "QELR_FeedFloat", feedFloat);
        take(library, "receiver library", "QELR_Flush", flush);
        take(library, "receiver library", "QELR_NextEvent", nextEvent);
        take(library, "receiver library", "QELR_ResultText", resultText);
    }
};

class ReceiverContestant : public Contestant {
public:
    ReceiverContestant(const Stream& stream, int rate, const ReceiverLibrary& library, int mode,
                       const std::string& drift)
        : Contestant(stream, rate), mLibrary(library)
    {
        QELR_Options options;
        if (library.defaultOptions(&options, sizeof options) != QELR_OK) throw std::runtime_error("receiver: options");
        if (drift != "-") options.max_drift = std::stod(drift);
        int result = 0;
        mReceiver = library.create(mode, rate, &options, &result);
        if (!mReceiver) throw std::runtime_error(std::string("receiver: ") + library.resultText(result));
    }
    ~ReceiverContestant() override { mLibrary.destroy(mReceiver); }

private:
    void feed(int64_t at, int64_t count) override
    {
        if (mLibrary.feedFloat(mReceiver, mStream.data() + at, count) > 0) takeEvents();
    }
    void end() override
    {
        if (mLibrary.flush(mReceiver) > 0) takeEvents();
    }
    void takeEvents()
    {
        QELR_Event event;
        while (mLibrary.nextEvent(mReceiver, &event, sizeof event) == 1)
            if (event.kind == QELR_EVENT_MESSAGE) {
                if (event.ok)
                    mGood.push_back(event.text);
                else
                    ++mDamaged;
            }
    }
    const ReceiverLibrary& mLibrary;
    QELR_Receiver* mReceiver = nullptr;
};

// ggwave's C interface, as its header (ggwave/ggwave.h) declares it.
struct GgwaveParameters {
    int payloadLength;
    float sampleRateInp;
    float sampleRateOut;
    float sampleRate;
    int samplesPerFrame;
    float soundMarkerThreshold;
    int sampleFormatInp;
    int sampleFormatOut;
    int operatingMode;
};
const int kGgwaveFloat32 = 5;  // GGWAVE_SAMPLE_FORMAT_F32
const int kGgwaveLongestPayload = 256;

struct Ggwave {
    void (*setLogFile)(void*);
    GgwaveParameters (*getDefaultParameters)();
    int (*init)(GgwaveParameters);
    void (*free)(int);
    int (*decode)(int, const void*, int, void*);

    Ggwave(const std::string& module, const std::string& libpython)
    {
        // The module refers to the interpreter's symbols, data among them,
        // which must be there when it is loaded; its C functions use none.
        if (!dlopen(libpython.c_str(), RTLD_NOW | RTLD_GLOBAL)) throw std::runtime_error(dlerror());
        void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(dlerror());
        take(library, "ggwave", "ggwave_setLogFile", setLogFile);
        take(library, "ggwave", "ggwave_getDefaultParameters", getDefaultParameters);
        take(library, "ggwave", "ggwave_init", init);
        take(library, "ggwave", "ggwave_free", free);
        take(library, "ggwave", "ggwave_decode", decode);
        setLogFile(nullptr);
    }
};

class GgwaveContestant : public Contestant {
public:
    GgwaveContestant(const Stream& stream, int rate, const Ggwave& ggwave) : Contestant(stream, rate), mGgwave(ggwave)
    {
        GgwaveParameters parameters = ggwave.getDefaultParameters();
        parameters.sampleRateInp = (float)rate;
        parameters.sampleFormatInp = kGgwaveFloat32;
        mInstance = ggwave.init(parameters);
        if (mInstance < 0) throw std::runtime_error("ggwave: no instance");
    }
    ~GgwaveContestant() override { mGgwave.free(mInstance); }

private:
    void feed(int64_t at, int64_t count) override
    {
        const int size = mGgwave.decode(mInstance, mStream.data() + at, (int)(count * sizeof(float)), mPayload);
        if (size > 0) mGood.emplace_back(mPayload, (size_t)size);
    }
    const Ggwave& mGgwave;
    int mInstance;
    char mPayload[kGgwaveLongestPayload];
};

// Windowed power spectra of `size` samples every `hop` samples of the
// stream, read where it lies: the work a receiver cannot avoid.
class SpectrumFloor : public Contestant {
public:
    SpectrumFloor(const Stream& stream, int rate, int size, int hop)
        : Contestant(stream, rate), mAnalysis(QEL::kEnergySpectrum, size, size, hop), mSize(size), mHop(hop)
    {
    }

private:
    void feed(int64_t at, int64_t count) override
    {
        for (; mNext + mSize <= at + count; mNext += mHop) {
            mAnalysis.doFFT(mStream.data() + mNext, mAnalysis.mSpecMag, nullptr);
            mSum += mAnalysis.mSpecMag[1];  // a use of every spectrum
        }
    }
    QEL::SpectralAnalysis mAnalysis;
    int mSize, mHop;
    int64_t mNext = 0;
    volatile float mSum = 0.0f;
};

// While nothing is heard the start detector transforms one frame of half an
// engine window in kGlimpseFrames.
const int kGlimpseFrames = 3;

struct Arguments {
    int rate = 0;
    int64_t chunk = 0;
    double sliceSeconds = 0.0;
    std::string ggwaveModule, libpython;
    std::map<std::string, std::string> libraries;  // name: path
    std::vector<std::string> contestants;
};

std::vector<std::string> split(const std::string& text, char separator, size_t most)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; parts.size() + 1 < most && (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

class Contest {
public:
    explicit Contest(const Arguments& args) : mArgs(args)
    {
        if (!args.ggwaveModule.empty()) mGgwave.reset(new Ggwave(args.ggwaveModule, args.libpython));
        mLibraries.emplace("receiver", ReceiverLibrary());
        for (const auto& named : args.libraries) mLibraries.emplace(named.first, ReceiverLibrary(named.second));
        for (const std::string& contestant : args.contestants) mContestants.push_back(make(contestant));
    }
    void run()
    {
        for (int64_t number = 0; fedSlice(number);) ++number;
        for (const auto& c : mContestants) {
            c->finish();
            c->print();
        }
    }

private:
    // Feeds slice `number` of every stream, the contestants in an order that
    // rotates with the number; false once every stream is done.
    bool fedSlice(int64_t number)
    {
        bool fed = false;
        const size_t n = mContestants.size();
        for (size_t i = 0; i < n; ++i) {
            Contestant& c = *mContestants[(i + (size_t)number) % n];
            const int64_t slice =
                std::max<int64_t>(1, (int64_t)(mArgs.sliceSeconds * c.rate()) / mArgs.chunk) * mArgs.chunk;
            const int64_t from = number * slice, end = std::min<int64_t>(from + slice, (int64_t)c.stream().size());
            if (from >= end) continue;
            c.feedSlice(from, end, mArgs.chunk);
            fed = true;
        }
        return fed;
    }
    std::unique_ptr<Contestant> make(const std::string& contestant)
    {
        const std::string head = contestant.substr(0, contestant.find(':'));
        const std::string kind = head.substr(0, head.find('@'));
        const int rate = kind == head ? mArgs.rate : std::stoi(head.substr(kind.size() + 1));
        const auto library = mLibraries.find(kind);
        const bool receiver = library != mLibraries.end();
        const std::vector<std::string> parts = split(contestant, ':', receiver ? 4 : 2);
        const Stream& stream = streamAt(parts.back());
        const QELR::Geometry geometry = QELR::geometryForRate(rate);
        if (receiver && parts.size() == 4)
            return std::make_unique<ReceiverContestant>(stream, rate, library->second, std::stoi(parts[1]), parts[2]);
        if (kind == "ggwave" && parts.size() == 2) {
            if (!mGgwave) throw std::runtime_error("ggwave: give --ggwave MODULE LIBPYTHON");
            return std::make_unique<GgwaveContestant>(stream, rate, *mGgwave);
        }
        const int frame = geometry.window / 2;
        if (kind == "engines" && parts.size() == 2)
            return std::make_unique<SpectrumFloor>(stream, rate, geometry.window, geometry.hop);
        if (kind == "detector" && parts.size() == 2)
            return std::make_unique<SpectrumFloor>(stream, rate, frame, kGlimpseFrames * frame);
        throw std::runtime_error("not a contestant: " + contestant);
    }
    // Each file is read once, before any clock starts.
    const Stream& streamAt(const std::string& path)
    {
        auto found = mStreams.find(path);
        if (found == mStreams.end()) found = mStreams.emplace(path, readNpy(path)).first;
        return found->second;
    }
    const Arguments& mArgs;
    std::unique_ptr<Ggwave> mGgwave;
    std::map<std::string, ReceiverLibrary> mLibraries;
    std::map<std::string, Stream> mStreams;
    std::vector<std::unique_ptr<Contestant>> mContestants;
};

Arguments parse(int argc, char** argv)
{
    if (argc < 5)
        throw std::runtime_error(
            "usage: feed_cost RATE CHUNK SLICE_SECONDS [--ggwave MODULE LIBPYTHON] [--library NAME PATH]... "
            "CONTESTANT...");
    Arguments args;
    args.rate = std::stoi(argv[1]);
    args.chunk = std::stoll(argv[2]);
    args.sliceSeconds = std::stod(argv[3]);
    if (args.rate <= 0 || args.chunk <= 0) throw std::runtime_error("RATE and CHUNK must be positive");
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ggwave") == 0 && i + 2 < argc) {
            args.ggwaveModule = argv[++i];
            args.libpython = argv[++i];
        } else if (std::strcmp(argv[i], "--library") == 0 && i + 2 < argc) {
            const std::string name = argv[++i];
            args.libraries[name] = argv[++i];
        } else {
            args.contestants.push_back(argv[i]);
        }
    }
    return args;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Arguments args = parse(argc, argv);
        Contest(args).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "feed_cost: %s\n", e.what());
        return 1;
    }
    return 0;
}
