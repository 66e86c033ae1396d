#include "History.h"

#include <algorithm>

#include "NoiseFloor.h"

namespace QELR {

History::History(int64_t capacity) : mRing((size_t)std::max<int64_t>(capacity, 1), 0.0f), mEnd(0) {}

void History::push(const float* samples, int64_t count)
{
    const int64_t size = (int64_t)mRing.size();
    const int64_t skip = std::max<int64_t>(0, count - size);
    mEnd += skip;
    for (int64_t i = skip; i < count;) {
        const int64_t at = mEnd % size;
        const int64_t n = std::min(count - i, size - at);
        std::copy(samples + i, samples + i + n, mRing.begin() + at);
        // The floor laid over silence once, as the samples are kept.
        NoiseFloor::fill(mRing.data() + at, n, mEnd);
        i += n;
        mEnd += n;
    }
}

void History::read(int64_t from, int64_t to, float* out) const
{
    const int64_t size = (int64_t)mRing.size();
    while (from < to) {
        const int64_t at = from % size;
        const int64_t n = std::min(to - from, size - at);
        out = std::copy(mRing.begin() + at, mRing.begin() + at + n, out);
        from += n;
    }
}

void History::readWithFloor(int64_t& from, int64_t to, std::vector<float>& out) const
{
    from = std::clamp(from, begin(), to);
    out.resize((size_t)(to - from));
    read(from, to, out.data());
}

}  // namespace QELR
