// The latest input samples, kept for what must look back: the detector's
// frames, and the stretch before a start that a waking engine reads, the
// noise floor over their silence (laid as they are kept where its values
// are drawn, else as they are read: NoiseFloor::kDrawn).
#ifndef QELR_HISTORY_H
#define QELR_HISTORY_H

#include <cstdint>
#include <vector>

namespace QELR {

class History {
public:
    // Keeps at least `capacity` samples.
    explicit History(int64_t capacity = 1);

    void push(const float* samples, int64_t count);
    // Input positions: the oldest sample kept, and one past the newest.
    int64_t begin() const { return mEnd - std::min<int64_t>(mEnd, (int64_t)mRing.size()); }
    int64_t end() const { return mEnd; }
    // Samples [from, to), which must be kept, where the ring holds them:
    // one stretch, or two where they wrap around its end.
    struct Stretch {
        const float* first;
        int64_t firstCount;
        const float* second;  // the rest, after `first`
        int64_t secondCount;
    };
    Stretch stretch(int64_t from, int64_t to) const;
    // Samples [from, to), which must be kept, into `out`.
    void read(int64_t from, int64_t to, float* out) const;
    // Samples [from, to) into `out` with the noise floor over silence;
    // `from` moves up to the oldest sample kept if it lies before it.
    void readWithFloor(int64_t& from, int64_t to, std::vector<float>& out) const;

private:
    std::vector<float> mRing;
    int64_t mEnd;
    // Where the next sample goes in the ring (mEnd modulo its size, kept
    // without a division: the ring's size is no power of two).
    int64_t mHead;
};

}  // namespace QELR

#endif  // QELR_HISTORY_H
