#include "History.h"

#include <algorithm>

#include "NoiseFloor.h"

namespace QELR {

History::History(int64_t capacity) : mRing((size_t)std::max<int64_t>(capacity, 1), 0.0f), mEnd(0), mHead(0) {}

void History::push(const float* samples, int64_t count)
{
    const int64_t size = (int64_t)mRing.size();
    const int64_t skip = std::max<int64_t>(0, count - size);
    if (skip > 0) {  // samples that would be overwritten within this call
        mEnd += skip;
        mHead = (mHead + skip) % size;
    }
    for (int64_t i = skip; i < count;) {
        const int64_t n = std::min(count - i, size - mHead);
        std::copy(samples + i, samples + i + n, mRing.begin() + mHead);
        if (NoiseFloor::kDrawn) NoiseFloor::fill(mRing.data() + mHead, n, mEnd);
        i += n;
        mEnd += n;
        mHead += n;
        if (mHead == size) mHead = 0;
    }
}

History::Stretch History::stretch(int64_t from, int64_t to) const
{
    const int64_t size = (int64_t)mRing.size();
    // Where `from` lies in the ring, counted back from the newest sample.
    int64_t at = mHead - (mEnd - from);
    if (at < 0) at += size;
    const int64_t first = std::min(to - from, size - at);
    // The rest from the ring's start, never over the first stretch (a
    // stretch longer than the ring is not kept).
    return {mRing.data() + at, first, mRing.data(), std::min(to - from - first, at)};
}

void History::read(int64_t from, int64_t to, float* out) const
{
    const Stretch kept = stretch(from, to);
    out = std::copy(kept.first, kept.first + kept.firstCount, out);
    std::copy(kept.second, kept.second + kept.secondCount, out);
}

void History::readWithFloor(int64_t& from, int64_t to, std::vector<float>& out) const
{
    from = std::clamp(from, begin(), to);
    out.resize((size_t)(to - from));
    read(from, to, out.data());
    if (!NoiseFloor::kDrawn) NoiseFloor::fill(out.data(), (int64_t)out.size(), from);
}

}  // namespace QELR
