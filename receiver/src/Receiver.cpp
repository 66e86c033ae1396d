#include "Receiver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "NoiseFloor.h"

namespace QELR {

namespace {

// Candidates of one band this close in start (a share of a token) and clock
// wake one engine.
const double kSameStart = 0.5;
const double kSameClock = 0.003;
// The most engines awake at once: candidates beyond wait for one to finish.
const size_t kMaxEngines = 16;
// How far past its start an engine may read before it is given up on.
const int kMostTokens = 25;
// Input is taken in blocks of at most this many samples, so that the history
// still holds the start of a message when the detector sees it.
const int64_t kBlock = 4096;

}  // namespace

void Receiver::History::reset(int64_t capacity)
{
    int64_t size = 1;
    while (size < capacity) size *= 2;
    mRing.assign((size_t)size, 0.0f);
    mEnd = 0;
}

void Receiver::History::push(const float* samples, int64_t count)
{
    const int64_t size = (int64_t)mRing.size();
    const int64_t skip = std::max<int64_t>(0, count - size);
    mEnd += skip;
    for (int64_t i = skip; i < count;) {
        const int64_t at = mEnd & (size - 1);
        const int64_t n = std::min(count - i, size - at);
        std::copy(samples + i, samples + i + n, mRing.begin() + at);
        i += n;
        mEnd += n;
    }
}

void Receiver::History::copy(int64_t& from, std::vector<float>& out) const
{
    const int64_t size = (int64_t)mRing.size();
    from = std::clamp<int64_t>(from, std::max<int64_t>(0, mEnd - size), mEnd);
    out.resize((size_t)(mEnd - from));
    for (int64_t i = from; i < mEnd; ++i) out[(size_t)(i - from)] = mRing[(size_t)(i & (size - 1))];
    NoiseFloor::fill(out.data(), (int64_t)out.size(), from);
}

Receiver::Receiver(const ReceiverConfig& config)
    : mConfig(config),
      mEngineRate(config.fast ? kFastRate : config.rate),
      mGeometry(geometryForRate(config.rate)),
      mBands(listenedBands(config.mode, geometryForRate(mEngineRate).window, config.custom)),
      mFed(0),
      mNextEvent(0)
{
    reset();
}

void Receiver::reset()
{
    // The detector looks for the tones a sender at the input rate sends.
    const std::vector<QEL::Globals::ToneBand> sent = listenedBands(mConfig.mode, mGeometry.window, mConfig.custom);
    // The nominal clock alone still reads audible senders 2 % off.
    const double search = std::max(mConfig.maxDrift, 0.02);
    mDetector.reset(new StartDetector(mConfig.rate, sent, search));
    mHistory.reset(mConfig.rate);
    mEngines.clear();
    // Starts of one message agree within a few milliseconds between the
    // engines; distinct messages start a whole message apart.
    const int64_t window = mGeometry.message() / 2;
    const int64_t latency = mGeometry.window + 2 * mGeometry.token;
    mMerger.reset(new Merger(window, window + mGeometry.message() + latency));
    mFed = 0;
    mEvents.clear();
    mNextEvent = 0;
}

void Receiver::feed(const float* samples, int64_t count)
{
    if (mNextEvent == mEvents.size()) {
        mEvents.clear();
        mNextEvent = 0;
    }
    for (int64_t done = 0; done < count; done += kBlock) feedBlock(samples + done, std::min(kBlock, count - done));
}

void Receiver::feedBlock(const float* samples, int64_t count)
{
    mHistory.push(samples, count);
    if (!mEngines.empty()) {
        mChunk.assign(samples, samples + count);
        NoiseFloor::fill(mChunk.data(), count, mFed);
        for (auto& engine : mEngines) feedEngine(*engine, mChunk.data(), count);
    }
    mFed += count;
    mCandidates.clear();
    mDetector->feed(samples, count, mCandidates);
    for (const StartDetector::Candidate& candidate : mCandidates) wake(candidate);
    const int64_t longest = kMostTokens * (int64_t)mGeometry.token;
    mEngines.erase(std::remove_if(mEngines.begin(), mEngines.end(),
                                  [&](const std::unique_ptr<Engine>& e) {
                                      const double read = e->channel->analysed();
                                      return e->done || (!e->started && read > (double)e->deadline) ||
                                             read > (double)(e->candidate + longest);
                                  }),
                   mEngines.end());
    mMerger->settle(horizon(), mEvents);
}

void Receiver::wake(const StartDetector::Candidate& candidate)
{
    const double sameStart = kSameStart * mGeometry.token;
    for (const auto& e : mEngines)
        if (e->band == candidate.band && std::llabs(e->candidate - candidate.start) < sameStart &&
            std::fabs(e->clock - candidate.clock) < kSameClock)
            return;
    if (mEngines.size() >= kMaxEngines) return;
    // From a little before the start, which the detector places within a
    // few hundred samples: more of what came before could make the engine
    // take a start that is not there.
    int64_t origin = candidate.start - lookback();
    mHistory.copy(origin, mChunk);
    auto engine = std::make_unique<Engine>();
    engine->band = candidate.band;
    engine->clock = candidate.clock;
    engine->candidate = candidate.start;
    engine->deadline = candidate.start + 3 * (int64_t)mGeometry.token + mGeometry.window;
    const double factor = mConfig.maxDrift > 0.0 ? candidate.clock : 1.0;
    engine->channel.reset(
        new Channel(mConfig.mode, mConfig.rate, mEngineRate, factor, {mBands[(size_t)candidate.band]}, origin));
    feedEngine(*engine, mChunk.data(), (int64_t)mChunk.size());
    mEngines.push_back(std::move(engine));
}

void Receiver::feedEngine(Engine& engine, const float* samples, int64_t count)
{
    if (engine.done) return;
    mEngineEvents.clear();
    engine.channel->feed(samples, count, mEngineEvents);
    for (const Event& event : mEngineEvents) {
        if (event.kind == EventKind::Start) {
            engine.started = true;
            const int64_t window = mGeometry.message() / 2;
            engine.lead = std::none_of(mEngines.begin(), mEngines.end(), [&](const std::unique_ptr<Engine>& e) {
                return e.get() != &engine && e->lead && !e->done && e->band == engine.band &&
                       std::llabs(e->candidate - engine.candidate) < window;
            });
        }
        if (event.kind == EventKind::Message) {
            engine.done = true;
            if (mConfig.reportHeard) {
                Event heard = event;
                heard.kind = EventKind::Heard;
                heard.engine = engine.band;
                mEvents.push_back(heard);
            }
            mMerger->add(engine.band, event, mEvents);
        } else if (engine.lead) {
            mEvents.push_back(event);
        }
    }
}

void Receiver::flush()
{
    // Enough quiet for the engines to read past a message that ends at the
    // last sample fed; the resamplers hold back a few hundred samples.
    const std::vector<float> quiet((size_t)(2 * (mGeometry.window + 2 * mGeometry.token) + 1024), 0.0f);
    feed(quiet.data(), (int64_t)quiet.size());
    mMerger->flush(mEvents);
}

bool Receiver::next(Event& event)
{
    if (mNextEvent >= mEvents.size()) return false;
    event = mEvents[mNextEvent++];
    return true;
}

int64_t Receiver::lookback() const { return mGeometry.token / 8 + 2 * mGeometry.hop; }

double Receiver::horizon() const
{
    // A message is still to be reported from an engine awake, or from one
    // the detector may yet wake for a start it has not finished reading.
    double least = (double)(mDetector->analysed() - mDetector->latency() - lookback());
    for (const auto& e : mEngines)
        if (!e->done) least = std::min(least, e->channel->analysed());
    return least;
}

}  // namespace QELR
