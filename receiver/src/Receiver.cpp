#include "Receiver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "MessageCode.h"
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
// Tokens between the starts of two candidates that cannot be one message.
const int kPreemptTokens = 2;
// Input at another rate is resampled this many samples at a time.
const int64_t kLineBlock = 256;
// Events a frame brings at most but rarely, as the containers' room in caller
// memory.
const size_t kEventsAtOnce = 8;
// How much later than the first reading of a candidate each reading again
// begins, in engine hops. At 44100 Hz a token lasts a whole number of hops,
// so frames that fall badly on one token (in a room, half on its echo) fall
// so on all of them; a reading from a little later falls elsewhere and
// takes the start afresh.
const double kLookShifts[] = {0.5, 0.25, 0.75};
// A receiver that heard nothing for this long gives back the room it keeps
// for reading a message again.
const int64_t kKeepReplaySeconds = 10;
// The most symbols a reading again may have had repaired to be good: one
// fewer than the code corrects, which passes a word of noise about a
// hundred times more rarely, so that all of them together pass one less
// often than the first reading alone.
const int kLookReach = MessageCode::kReach - 1;

// The rate the engines of `plan` decode at, of input read at `rate`.
int decodingRate(const ReceiverConfig& config, int rate, int plan)
{
    return config.fast && onFastPath(plan) ? kFastRate : rate;
}

// The bands a receiver of `config` listens for (those its rate carries), as
// read at `rate` or, where `decoding`, as its engines decode them.
std::vector<QEL::ToneBand> heardBands(const ReceiverConfig& config, int rate, bool decoding)
{
    std::vector<QEL::ToneBand> bands;
    for (int plan : listenedPlans(config.mode, config.rate, config.custom)) {
        const int at = decoding ? decodingRate(config, rate, plan) : rate;
        bands.push_back(bandsOf({plan}, geometryForRate(at).window, config.custom)[0]);
    }
    return bands;
}

}  // namespace

Receiver::Receiver(const ReceiverConfig& config, Arena* arena)
    : mConfig(config),
      mArena(arena),
      mCoreBytes(0),
      mSlotBytes(0),
      mSlotCount(0),
      mRate(engineRate(config.rate)),
      mGeometry(geometryForRate(mRate)),
      mBands(heardBands(config, mRate, true)),
      mSentBands(heardBands(config, mRate, false)),
      mReplaying(false),
      mReplayFrom(0),
      mReplayBase(0),
      mAwakeAt(0),
      mInputFed(0),
      mQuietFed(0),
      mFed(0),
      mNextEvent(0),
      mWoken(0)
{
    reset();
    if (mArena) measureEngines();
}

Receiver::~Receiver()
{
    for (auto& engine : mEngines) retire(engine);
}

void Receiver::reset()
{
    const double search = std::max(mConfig.maxDrift, StartDetector::kLeastSearch);
    mDetector.reset(new StartDetector(mRate, mSentBands, search));
    // What waking engines read back to: a start as far back as the detector
    // places one, from a little before it.
    mHistory = History(mDetector->farthestStart() + lookback());
    mReplay.reset();
    mReplaying = false;
    mAwakeAt = 0;
    // The trackers' spectrum, made with the receiver (in caller memory it
    // could not be made later).
    bool following = false;
    for (size_t band = 0; band < mBands.size(); ++band) following = following || follows(band);
    mFine.reset(following ? new FineSpectrum(mDetector->frameSize(), mRate, mSentBands) : nullptr);
    if (mRate != mConfig.rate) mInput.reset(new Resampler(mConfig.rate, mRate));
    mInputFed = 0;
    mQuietFed = 0;
    for (auto& engine : mEngines) retire(engine);
    mEngines.clear();
    // Starts of one message agree within a few milliseconds between the
    // engines; distinct messages start a whole message apart.
    const int64_t window = mGeometry.message() / 2;
    const int64_t latency = mGeometry.window + 2 * mGeometry.token;
    mMerger.reset(new Merger(window, window + mGeometry.message() + latency));
    mFed = 0;
    mEvents.clear();
    mNextEvent = 0;
    mWoken = 0;
    if (mArena) reserve();
}

void Receiver::reserve()
{
    const size_t frame = (size_t)mDetector->frameSize();
    mEngines.reserve(kMaxEngines);
    mChunk.reserve(frame);
    // A frame completes at most one start in each band.
    mCandidates.reserve(mBands.size());
    mEvents.reserve(kEventsAtOnce);
    if (mInput) {
        mLine.reserve((size_t)kLineBlock);
        mConverted.reserve(mInput->room((size_t)kLineBlock));
    }
}

namespace {

// A slot: its arena, then the memory it lays out: what an engine took when
// it was built, and room for what its message's end takes for a moment.
const size_t kSlotHead = (sizeof(Arena) + Arena::kAlign - 1) / Arena::kAlign * Arena::kAlign;
const size_t kSlotSpare = 512;

Arena* slotAt(unsigned char* slots, size_t slotBytes, size_t i)
{
    return reinterpret_cast<Arena*>(slots + i * slotBytes);
}

}  // namespace

void Receiver::measureEngines()
{
    size_t extent = 0;
    // The receiver's own blocks reach this far, their holes included.
    mCoreBytes = mArena->extent();
    {
        // A room of its own, so that the holes an engine leaves in it count.
        const size_t free = mArena->largestFree();
        const size_t size = free > kSpareBytes ? free - kSpareBytes : 0;
        std::unique_ptr<unsigned char[]> room(new unsigned char[size]);
        Arena probe(room.get(), size);
        const int64_t frame = mDetector->frameSize();
        for (size_t band = 0; band < mBands.size(); ++band) {
            // At the clock farthest up the search, which resamples to the
            // most samples, fed a frame of the (empty) history.
            std::unique_ptr<Engine> engine = makeEngine({(int)band, 1.0 + mConfig.maxDrift, 0, 0}, 0, &probe);
            catchUp(*engine, 0, frame);
            retire(engine);
        }
        extent = probe.extent() + kSlotSpare;
    }
    mSlotBytes = kSlotHead + extent;
    const size_t free = mArena->largestFree();
    const size_t fit = free > kSpareBytes ? (free - kSpareBytes) / mSlotBytes : 0;
    mSlotCount = std::min(std::max<size_t>(fit, 1), kMaxEngines);
    mSlots.reset(new unsigned char[mSlotCount * mSlotBytes]);
    for (size_t i = 0; i < mSlotCount; ++i)
        new (slotAt(mSlots.get(), mSlotBytes, i)) Arena(mSlots.get() + i * mSlotBytes + kSlotHead, extent);
}

size_t Receiver::neededBytes() const { return mCoreBytes + Arena::footprint(mSlotBytes); }

Arena* Receiver::freeSlot() const
{
    for (size_t i = 0; i < mSlotCount; ++i) {
        Arena* slot = slotAt(mSlots.get(), mSlotBytes, i);
        if (slot->used() == 0) return slot;
    }
    return nullptr;
}

Arena* Receiver::preempt(const StartDetector::Candidate& candidate)
{
    // One sender sends one message at a time in a band: of two candidates
    // that cannot be one message, the earlier is most likely an echo of the
    // message before, which the later one follows.
    std::unique_ptr<Engine>* oldest = nullptr;
    for (auto& e : mEngines)
        if (e && e->band == candidate.band && (!oldest || e->candidate < (*oldest)->candidate)) oldest = &e;
    if (!oldest || candidate.start - (*oldest)->candidate < kPreemptTokens * (int64_t)mGeometry.token) return nullptr;
    Arena* memory = (*oldest)->memory;
    retire(*oldest);
    mEngines.erase(std::remove(mEngines.begin(), mEngines.end(), nullptr), mEngines.end());
    return memory;
}

void Receiver::retire(std::unique_ptr<Engine>& engine)
{
    if (!engine) return;
    const Arena::Scope scope(engine->memory);
    engine.reset();
}

void Receiver::feed(const float* samples, int64_t count)
{
    const size_t first = newEvents();
    feedInput(samples, count);
    toInputTimeline(first, mQuietFed);
}

size_t Receiver::newEvents()
{
    if (mNextEvent == mEvents.size()) {
        mEvents.clear();
        mNextEvent = 0;
    }
    return mEvents.size();
}

void Receiver::feedInput(const float* samples, int64_t count)
{
    mInputFed += count;
    if (!mInput) {
        feedBlock(samples, count);
        return;
    }
    // The floor goes on ahead of the resampler, which would smear a sample
    // that is not finite over its whole filter.
    for (int64_t done = 0; done < count;) {
        const int64_t take = std::min<int64_t>(count - done, kLineBlock);
        mLine.assign(samples + done, samples + done + take);
        NoiseFloor::fill(mLine.data(), take, mInputFed - count + done);
        mInput->process(mLine.data(), (size_t)take, mConverted);
        feedBlock(mConverted.data(), (int64_t)mConverted.size());
        done += take;
    }
}

void Receiver::toInputTimeline(size_t first, int64_t quiet)
{
    // The resampler's output is aligned with its input. The quiet fed by
    // earlier flushes is not the caller's; whatever is decided in the quiet
    // a flush is feeding now is placed at the caller's last sample, and
    // nothing before the first (an early estimate of a start at sample 0).
    const double scale = (double)mConfig.rate / (double)mRate;
    const int64_t last = position();
    const auto place = [&](int64_t at) {
        return std::clamp((int64_t)std::llround((double)at * scale) - quiet, (int64_t)0, last);
    };
    for (size_t i = first; i < mEvents.size(); ++i) {
        mEvents[i].at = place(mEvents[i].at);
        mEvents[i].start = place(mEvents[i].start);
    }
}

void Receiver::feedBlock(const float* samples, int64_t count)
{
    // Up to each frame's end in turn.
    const int64_t frame = mDetector->frameSize();
    for (int64_t done = 0; done < count;) {
        const int64_t take = std::min(count - done, (mFed / frame + 1) * frame - mFed);
        mHistory.push(samples + done, take);
        if (mReplaying) mReplay->push(samples + done, take);
        mFed += take;
        done += take;
        if (mFed % frame == 0) onFrame();
    }
}

void Receiver::onFrame()
{
    const int64_t frameStart = mFed - mDetector->frameSize();
    mCandidates.clear();
    mDetector->take(mHistory, mCandidates);
    if (!mEngines.empty()) {
        int64_t from = frameStart;
        mHistory.readWithFloor(from, mFed, mChunk);
        for (auto& engine : mEngines) {
            followClock(*engine, mFed, mChunk);
            feedEngine(*engine, mChunk.data(), (int64_t)mChunk.size());
        }
    }
    for (const StartDetector::Candidate& candidate : mCandidates) wake(candidate);
    const int64_t longest = kMostTokens * (int64_t)mGeometry.token;
    // Readings again join the engines awake: by index.
    for (size_t i = 0, awake = mEngines.size(); i < awake; ++i) {
        const Engine& e = *mEngines[i];
        const double read = e.channel->analysed();
        const bool late = !e.done && read > (double)(e.candidate + longest);
        if (!e.done && !late && (e.started || read <= (double)e.deadline)) continue;
        if (e.damaged || (late && e.started)) lookAgain(e);
        retire(mEngines[i]);
    }
    mEngines.erase(std::remove(mEngines.begin(), mEngines.end(), nullptr), mEngines.end());
    keepReplay();
    mMerger->settle(horizon(), mEvents);
}

bool Receiver::readElsewhere(const Engine& started, int band, double clock, int64_t start) const
{
    return started.started && started.band == band && std::fabs(started.clock - clock) >= kSameClock &&
           std::llabs(started.candidate - start) < kPreemptTokens * (int64_t)mGeometry.token;
}

void Receiver::startReplay()
{
    if (mArena || mReplaying) return;
    if (!mReplay) mReplay.reset(new History(lookSpan()));
    // On from the oldest sample the ring holds.
    mReplayFrom = mHistory.begin();
    mReplayBase = mReplayFrom - mReplay->end();
    const History::Stretch kept = mHistory.stretch(mReplayFrom, mFed);
    mReplay->push(kept.first, kept.firstCount);
    mReplay->push(kept.second, kept.secondCount);
    mReplaying = true;
}

void Receiver::keepReplay()
{
    if (!mEngines.empty()) {
        mAwakeAt = mFed;
        return;
    }
    mReplaying = false;
    if (mFed - mAwakeAt > kKeepReplaySeconds * (int64_t)mRate) mReplay.reset();
}

bool Receiver::holds(int64_t from) const
{
    return from >= mHistory.begin() || (mReplaying && from >= std::max(mReplayFrom, mReplay->begin() + mReplayBase));
}

void Receiver::readInput(int64_t from, int64_t to)
{
    if (from >= mHistory.begin() || !mReplaying) {
        mHistory.readWithFloor(from, to, mChunk);
        return;
    }
    mChunk.resize((size_t)(to - from));
    mReplay->read(from - mReplayBase, to - mReplayBase, mChunk.data());
    if (!NoiseFloor::kDrawn) NoiseFloor::fill(mChunk.data(), to - from, from);
}

void Receiver::wake(const StartDetector::Candidate& candidate)
{
    const double sameStart = kSameStart * mGeometry.token;
    for (const auto& e : mEngines)
        if ((e->band == candidate.band && std::llabs(e->candidate - candidate.start) < sameStart &&
             std::fabs(e->clock - candidate.clock) < kSameClock) ||
            readElsewhere(*e, candidate.band, candidate.clock, candidate.start))
            return;
    if (mEngines.size() >= kMaxEngines) return;
    Arena* memory = freeSlot();
    if (mArena && !memory) memory = preempt(candidate);
    if (mArena && !memory) return;
    startReplay();
    // From a little before the start, which the detector places within a
    // few hundred samples: more of what came before could make the engine
    // take a start that is not there.
    const int64_t origin = std::max(mHistory.begin(), candidate.start - lookback());
    std::unique_ptr<Engine> engine = makeEngine(candidate, origin, memory);
    catchUp(*engine, origin, mFed);
    mEngines.push_back(std::move(engine));
    ++mWoken;
}

void Receiver::lookAgain(const Engine& engine)
{
    if (engine.look >= (int)std::size(kLookShifts) || mEngines.size() >= kMaxEngines) return;
    const int64_t origin =
        engine.origin + (int64_t)std::lround(kLookShifts[engine.look] * engineHop((size_t)engine.band));
    if (!holds(origin)) return;
    Arena* memory = freeSlot();
    if (mArena && !memory) return;
    std::unique_ptr<Engine> again =
        makeEngine({engine.band, engine.clock, engine.candidate, mFed}, origin, memory, engine.look + 1);
    // Each later reading shifted from the first.
    again->origin = engine.origin;
    catchUp(*again, origin, mFed);
    mEngines.push_back(std::move(again));
    ++mWoken;
}

std::unique_ptr<Receiver::Engine> Receiver::makeEngine(const StartDetector::Candidate& candidate, int64_t origin,
                                                       Arena* memory, int look)
{
    const Arena::Scope scope(memory);
    auto engine = std::make_unique<Engine>();
    engine->memory = memory;
    engine->band = candidate.band;
    engine->clock = candidate.clock;
    engine->candidate = candidate.start;
    engine->origin = origin;
    engine->look = look;
    engine->deadline = candidate.start + 3 * (int64_t)mGeometry.token + mGeometry.window;
    const QEL::ToneBand& band = mBands[(size_t)candidate.band];
    const QEL::ToneBand& sent = mSentBands[(size_t)candidate.band];
    const double search = reach((size_t)candidate.band);
    // The detector looks a little wider than the search, whose reach the
    // engines keep to.
    const double factor = std::clamp(candidate.clock, 1.0 - search, 1.0 + search);
    // A reading again keeps to the candidate's clock: a tracker that lost
    // the message may have followed a room's tail away from it.
    const bool follow = look == 0 && follows((size_t)candidate.band);
    if (follow)
        engine->tracker.reset(
            new ClockTracker(sent, mRate, mDetector->frameSize(), candidate.start, factor, mConfig.maxDrift));
    // In caller memory the engines keep only their tones' bins.
    const QEL::Footprint footprint = mArena ? QEL::Footprint::Small : QEL::Footprint::Full;
    const int rate = decodingRateOf((size_t)candidate.band);
    engine->channel.reset(new Channel(mConfig.mode, mRate, rate, factor, {band}, origin, follow, footprint));
    if (mArena) {
        // Its life in frames: the catch-up from the history, then a message.
        const int64_t life = kMostTokens * (int64_t)mGeometry.token + mDetector->farthestStart() + lookback();
        engine->channel->reserve((size_t)(life / mDetector->frameSize() + 2), (size_t)mDetector->frameSize());
    }
    return engine;
}

void Receiver::catchUp(Engine& engine, int64_t from, int64_t to)
{
    // Frame by frame: the clock tracker reads each frame's spectrum, and the
    // chunk read stays a frame long.
    const int64_t frame = mDetector->frameSize();
    while (from < to && !engine.done) {
        const int64_t end = std::min(to, (from / frame + 1) * frame);
        readInput(from, end);
        if (end - from == frame) followClock(engine, end, mChunk);
        feedEngine(engine, mChunk.data(), (int64_t)mChunk.size());
        from = end;
    }
}

void Receiver::followClock(Engine& engine, int64_t frameEnd, const std::vector<float>& frame)
{
    if (!engine.tracker || engine.done) return;
    const float* power = mFine->at(mHistory, frameEnd, frame);
    const Arena::Scope scope(engine.memory);
    engine.tracker->update(frameEnd, power);
    engine.channel->setFactor(engine.tracker->clock());
}

void Receiver::feedEngine(Engine& engine, const float* samples, int64_t count)
{
    if (engine.done) return;
    const std::vector<Event>* heard = nullptr;
    {
        const Arena::Scope scope(engine.memory);
        heard = &engine.channel->feed(samples, count);
    }
    for (Event event : *heard) {
        if (event.kind == EventKind::Message && engine.look > 0) event.ok = event.ok && event.repaired <= kLookReach;
        if (event.kind == EventKind::Start) {
            engine.started = true;
            if (engine.tracker) engine.tracker->restart(event.start);
            const int64_t window = mGeometry.message() / 2;
            engine.lead = engine.look == 0 &&
                          std::none_of(mEngines.begin(), mEngines.end(), [&](const std::unique_ptr<Engine>& e) {
                              return e.get() != &engine && e->lead && !e->done && e->band == engine.band &&
                                     std::llabs(e->candidate - engine.candidate) < window;
                          });
            for (auto& e : mEngines)
                if (!e->started && readElsewhere(engine, e->band, e->clock, e->candidate)) e->done = true;
        }
        if (event.kind == EventKind::Message) {
            engine.done = true;
            engine.damaged = !event.ok;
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
    const int64_t quiet = 2 * (int64_t)(mGeometry.window + 2 * mGeometry.token) * mConfig.rate / mRate + 1024;
    const size_t first = newEvents();
    // A piece at a time: no buffer of the whole quiet.
    static const float kQuiet[256] = {};
    for (int64_t done = 0; done < quiet; done += 256) feedInput(kQuiet, std::min<int64_t>(256, quiet - done));
    mMerger->flush(mEvents);
    const int64_t before = mQuietFed;
    mQuietFed += quiet;
    toInputTimeline(first, before);
}

void Receiver::awake(std::vector<Awake>& out) const
{
    out.clear();
    for (const auto& e : mEngines) out.push_back({e->band, e->clock, e->candidate, e->started});
}

bool Receiver::next(Event& event)
{
    if (mNextEvent >= mEvents.size()) return false;
    event = mEvents[mNextEvent++];
    return true;
}

double Receiver::reach(size_t band) const
{
    // A band whose tones lie too close for a tracker to tell apart is read
    // at the nominal clock: neither a clock followed nor the detector's
    // estimate of one would be close enough.
    if (!ClockTracker::tellsApart(mSentBands[band], mRate, mDetector->frameSize())) return 0.0;
    return mConfig.maxDrift;
}

bool Receiver::follows(size_t band) const
{
    return reach(band) > 0.0 && mBands[band].planNumber() != QEL::ToneBand::AudiblePlan;
}

int64_t Receiver::lookback() const { return mGeometry.token / 8 + 2 * mGeometry.hop; }

int Receiver::decodingRateOf(size_t band) const { return decodingRate(mConfig, mRate, mBands[band].planNumber()); }

double Receiver::engineHop(size_t band) const
{
    const int rate = decodingRateOf(band);
    return geometryForRate(rate).hop * ((double)mRate / rate);
}

int64_t Receiver::lookSpan() const
{
    // From the first reading's origin to where an engine is given up on
    // (its frames a window behind the input), and the latest shift.
    double widest = 0.0;
    for (size_t b = 0; b < mBands.size(); ++b) {
        const int rate = decodingRateOf(b);
        widest = std::max(widest, geometryForRate(rate).window * ((double)mRate / rate) + engineHop(b));
    }
    return (kMostTokens + 1) * (int64_t)mGeometry.token + lookback() + 2 * mDetector->frameSize() +
           (int64_t)std::ceil(widest);
}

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
