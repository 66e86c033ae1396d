// The streaming receiver. A cheap detector reads the input once and looks
// for the start of a message in every listened band at every sender clock
// within the search; where it sees one, an engine wakes for that band at
// that clock, is fed the input from just before the start (kept in a
// history), and is released when its message completes or no start is found
// where one was seen. Engines never hold the detector up, so a message that
// starts while another (or a false start) is being read is heard as well.
// Their messages are merged; every event is on the input's timeline. Input
// at a rate no engine runs at (a phone line, 96 kHz, 16 kHz...) is first
// resampled to the engine rate that serves it, at which all of this runs,
// listening for the bands of the mode that the input's rate carries.
#ifndef QELR_RECEIVER_H
#define QELR_RECEIVER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Arena.h"
#include "Bands.h"
#include "Channel.h"
#include "ClockTracker.h"
#include "Event.h"
#include "FineSpectrum.h"
#include "History.h"
#include "Merger.h"
#include "Resampler.h"
#include "StartDetector.h"

namespace QELR {

struct ReceiverConfig {
    int mode = 0;
    int rate = 0;  // of the input
    // Sender clocks searched: within 1 +- maxDrift; 0 for the nominal clock
    // alone (engines then read the input as it is).
    double maxDrift = 0.0;
    bool fast = false;
    CustomBand custom;
    bool reportHeard = false;
};

class Receiver {
public:
    // What a receiver in caller memory leaves free of its arena for what a
    // call takes for a moment (a message's correction, a frame's events).
    static const size_t kSpareBytes = 1024;

    // A receiver whose blocks come from `arena` (caller memory; else the
    // heap). Each of its engines then lives in a slot of its own within it,
    // as many as it holds beside kSpareBytes (at least one; measured by
    // building one first), so that an engine released leaves the room of
    // the next; they keep only their tones' bins (QEL::Footprint::Small).
    explicit Receiver(const ReceiverConfig& config, Arena* arena = nullptr);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Feeds the next `count` samples of the stream.
    void feed(const float* samples, int64_t count);
    // Feeds a stretch of noise floor, as if the stream went quiet, so that a
    // message ending at the last sample fed is completed, and reports every
    // message still waiting to be settled.
    void flush();
    // A new stream: no engines, position 0, no events.
    void reset();

    // The number of events ready, and the next one.
    int ready() const { return (int)(mEvents.size() - mNextEvent); }
    bool next(Event& event);
    // Samples the caller fed (the quiet of a flush left out).
    int64_t position() const { return mInputFed - mQuietFed; }
    const ReceiverConfig& config() const { return mConfig; }
    // Engines awake now.
    int engines() const { return (int)mEngines.size(); }
    // An engine awake, as measurements see it: the band, the sender clock it
    // was woken for, where the detector placed its start, whether it found one.
    struct Awake {
        int band;
        double clock;
        int64_t candidate;
        bool started;
    };
    void awake(std::vector<Awake>& out) const;
    // What listening has cost so far: the detector's wakes of a band's full
    // analysis, and the engines woken for its candidates.
    int64_t detectorWakes() const { return mDetector->wakes(); }
    int64_t enginesWoken() const { return mWoken; }
    // In caller memory: the bytes of the arena it needs with room for one
    // engine (the spare left out).
    size_t neededBytes() const;

private:
    struct Engine {
        std::unique_ptr<Channel> channel;
        // Follows a wandering sender clock (the bands whose tones lie too
        // close for an engine to read them a little off the clock).
        std::unique_ptr<ClockTracker> tracker;
        // Its slot in caller memory (else null: the heap).
        Arena* memory = nullptr;
        int band;
        double clock;
        int64_t candidate;  // where the detector placed the start
        int64_t deadline;   // input position by which the engine must find it
        int64_t origin;     // where the first reading of its candidate began
        // 0 for the first reading of a candidate; 1, 2... for the readings
        // again, each from a little later, after the one before it lost
        // the message (see lookAgain).
        int look = 0;
        bool started = false;
        bool lead = false;  // its progress events are reported
        bool done = false;
        bool damaged = false;  // its message failed the check
    };

    // Runs what a frame of input brings: the detector's look at it, the
    // engines awake fed it, the engines woken by what the detector saw.
    void onFrame();
    // Drops the events taken; the index the next event will have.
    size_t newEvents();
    void feedInput(const float* samples, int64_t count);
    void feedBlock(const float* samples, int64_t count);
    // Moves the events from `first` on from the engine rate's timeline to
    // the caller's, leaving out the first `quiet` samples of flushes' quiet.
    void toInputTimeline(size_t first, int64_t quiet);
    // Whether `started` has read the start tokens of the message that a
    // start the detector places at `start` in `band` at sender clock `clock`
    // would be: one at another clock, so close that it cannot be a message
    // of its own, is that message read off its clock (a tone off, the
    // tokens one later), and need not be read once its clock is found.
    bool readElsewhere(const Engine& started, int band, double clock, int64_t start) const;
    void wake(const StartDetector::Candidate& candidate);
    std::unique_ptr<Engine> makeEngine(const StartDetector::Candidate& candidate, int64_t origin, Arena* memory,
                                       int look = 0);
    // Reads a message again that `engine` lost (damaged, or started and
    // never completed): an engine at the candidate's own clock, whose
    // frames fall elsewhere on the tokens, fed the input kept.
    void lookAgain(const Engine& engine);
    // Releases an engine, into its slot.
    static void retire(std::unique_ptr<Engine>& engine);
    // Builds an engine of every band in a room of the arena, feeds it a
    // frame and releases it, measuring the memory it took; then lays out the
    // engines' slots.
    void measureEngines();
    // A slot no engine holds (null: none, or a receiver on the heap).
    Arena* freeSlot() const;
    // With every slot taken: the slot of an engine that `candidate` makes
    // the less likely one, released for it (null: none).
    Arena* preempt(const StartDetector::Candidate& candidate);
    // Keeps room in the containers that grow while listening, so that the
    // arena's blocks stay where they are.
    void reserve();
    // Feeds an engine input [from, to) of the history, frame by frame
    // following its sender's clock if it tracks one.
    void catchUp(Engine& engine, int64_t from, int64_t to);
    void feedEngine(Engine& engine, const float* samples, int64_t count);
    // The replay, on the heap: the input kept for readings again while
    // engines are awake, from the oldest sample the ring held when the
    // first of them woke; released after a while with none awake.
    void startReplay();
    void keepReplay();
    // Whether input from position `from` on is still kept.
    bool holds(int64_t from) const;
    // Input [from, to) into mChunk, the noise floor over its silence: from
    // the ring, or from the replay where the ring no longer holds it.
    void readInput(int64_t from, int64_t to);
    // Takes the clock the frame that ends at `frameEnd` (its samples through
    // the noise floor: `frame`) shows, for a tracking engine that is fed that
    // frame next.
    void followClock(Engine& engine, int64_t frameEnd, const std::vector<float>& frame);
    void take(Engine& engine);
    double horizon() const;
    int64_t lookback() const;
    // The rate band `band`'s engines decode at.
    int decodingRateOf(size_t band) const;
    // The hop of band `band`'s engines, in input samples.
    double engineHop(size_t band) const;
    // The input a reading again reads back to: a whole message from where
    // the first reading began.
    int64_t lookSpan() const;
    // How far from the nominal clock the engines of band `band` read, and
    // whether a tracker follows their sender's clock.
    double reach(size_t band) const;
    bool follows(size_t band) const;

    ReceiverConfig mConfig;
    Arena* mArena;
    // In caller memory: the engines' slots, one block of mArena: each an
    // arena (at its start) over the memory an engine takes, its building and
    // its first frame included.
    size_t mCoreBytes;  // of mArena, before the slots
    size_t mSlotBytes;
    size_t mSlotCount;
    std::unique_ptr<unsigned char[]> mSlots;
    int mRate;                              // of the detector, the history and every position below
    Geometry mGeometry;                     // of mRate
    std::vector<QEL::ToneBand> mBands;      // as the engines read them
    std::vector<QEL::ToneBand> mSentBands;  // as a sender at mRate sends them
    std::unique_ptr<StartDetector> mDetector;
    std::unique_ptr<FineSpectrum> mFine;  // where a band is tracked
    History mHistory;
    std::unique_ptr<History> mReplay;  // lookSpan() long
    bool mReplaying;
    int64_t mReplayFrom;  // the first input position it holds
    int64_t mReplayBase;  // input position p lies at p - mReplayBase in it
    int64_t mAwakeAt;     // the input fed when an engine was last awake
    std::vector<std::unique_ptr<Engine>> mEngines;
    std::unique_ptr<Merger> mMerger;
    // Input at another rate than mRate, resampled to it.
    std::unique_ptr<Resampler> mInput;
    std::vector<float> mLine;  // a block of that input, under the noise floor
    std::vector<float> mConverted;
    int64_t mInputFed;  // the quiet of flushes included
    int64_t mQuietFed;  // input samples of quiet fed by flushes
    int64_t mFed;
    std::vector<float> mChunk;
    std::vector<StartDetector::Candidate> mCandidates;
    std::vector<Event> mEvents;
    size_t mNextEvent;
    int64_t mWoken;
};

}  // namespace QELR

#endif  // QELR_RECEIVER_H
