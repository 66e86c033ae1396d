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
// Input at another rate is resampled this many samples at a time.
const int64_t kLineBlock = 4096;

}  // namespace

Receiver::Receiver(const ReceiverConfig& config)
    : mConfig(config),
      mRate(engineRate(config.rate)),
      mEngineRate(config.fast ? kFastRate : mRate),
      mGeometry(geometryForRate(mRate)),
      mPlans(listenedPlans(config.mode, config.rate, config.custom)),
      mBands(bandsOf(mPlans, geometryForRate(mEngineRate).window, config.custom)),
      mSentBands(bandsOf(mPlans, mGeometry.window, config.custom)),
      mInputFed(0),
      mQuietFed(0),
      mFed(0),
      mNextEvent(0),
      mWoken(0)
{
    reset();
}

void Receiver::reset()
{
    // The nominal clock alone still reads audible senders 2 % off.
    const double search = std::max(mConfig.maxDrift, 0.02);
    mDetector.reset(new StartDetector(mRate, mSentBands, search));
    mHistory = History(mRate);
    if (mRate != mConfig.rate) mInput.reset(new Resampler(mConfig.rate, mRate));
    mInputFed = 0;
    mQuietFed = 0;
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
        mFed += take;
        done += take;
        if (mFed % frame == 0) onFrame();
    }
}

void Receiver::onFrame()
{
    const int64_t frameStart = mFed - mDetector->frameSize();
    const bool tracking = std::any_of(mEngines.begin(), mEngines.end(),
                                      [](const std::unique_ptr<Engine>& e) { return e->tracker != nullptr; });
    if (tracking) mDetector->keepAwake();
    mCandidates.clear();
    mDetector->take(mHistory, mCandidates);
    if (!mEngines.empty()) {
        int64_t from = frameStart;
        mHistory.readWithFloor(from, mFed, mChunk);
        for (auto& engine : mEngines) {
            if (engine->tracker && mDetector->spectrum()) {
                engine->tracker->update(frameStart, mDetector->spectrum());
                engine->channel->setFactor(engine->tracker->clock());
            }
            feedEngine(*engine, mChunk.data(), (int64_t)mChunk.size());
        }
    }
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
    const int64_t origin = std::max(mHistory.begin(), candidate.start - lookback());
    auto engine = std::make_unique<Engine>();
    engine->band = candidate.band;
    engine->clock = candidate.clock;
    engine->candidate = candidate.start;
    engine->deadline = candidate.start + 3 * (int64_t)mGeometry.token + mGeometry.window;
    const QEL::ToneBand& band = mBands[(size_t)candidate.band];
    const QEL::ToneBand& sent = mSentBands[(size_t)candidate.band];
    // A band whose tones lie too close for a tracker to tell apart is read
    // at the nominal clock: neither a clock followed nor the detector's
    // estimate of one would be close enough.
    const double reach = ClockTracker::tellsApart(sent, mRate, mDetector->frameSize()) ? mConfig.maxDrift : 0.0;
    const bool follow = reach > 0.0 && band.planNumber() != QEL::ToneBand::AudiblePlan;
    // The detector looks a little wider than the search, whose reach the
    // engines keep to.
    const double factor = std::clamp(candidate.clock, 1.0 - reach, 1.0 + reach);
    if (follow)
        engine->tracker.reset(
            new ClockTracker(sent, mRate, mDetector->frameSize(), candidate.start, factor, mConfig.maxDrift));
    engine->channel.reset(new Channel(mConfig.mode, mRate, mEngineRate, factor, {band}, origin, follow));
    catchUp(*engine, origin, mFed);
    mEngines.push_back(std::move(engine));
    ++mWoken;
}

void Receiver::catchUp(Engine& engine, int64_t from, int64_t to)
{
    const int64_t frame = mDetector->frameSize();
    while (from < to && !engine.done) {
        const int64_t end = engine.tracker ? std::min(to, (from / frame + 1) * frame) : to;
        if (engine.tracker && end - from == frame) {
            mDetector->spectrumOf(mHistory, from / frame, mPower);
            engine.tracker->update(from, mPower.data());
            engine.channel->setFactor(engine.tracker->clock());
        }
        int64_t start = from;
        mHistory.readWithFloor(start, end, mChunk);
        feedEngine(engine, mChunk.data(), (int64_t)mChunk.size());
        from = end;
    }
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
    const int64_t quiet = 2 * (int64_t)(mGeometry.window + 2 * mGeometry.token) * mConfig.rate / mRate + 1024;
    const size_t first = newEvents();
    feedInput(std::vector<float>((size_t)quiet, 0.0f).data(), quiet);
    mMerger->flush(mEvents);
    const int64_t before = mQuietFed;
    mQuietFed += quiet;
    toInputTimeline(first, before);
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
