#include "StartDetector.h"

#include <algorithm>
#include <cmath>

#include "Bands.h"
#include "Decoder.h"
#include "FftEngine.h"
#include "Globals.h"
#include "NoiseFloor.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// Bins beside a tone that its neighbourhood leaves out, and how far the
// neighbourhood reaches.
const int kNear = 2;
const int kFar = 12;
// Bins around a tone that the search for other peaks of the band leaves out.
const int kPeak = 3;
// The search reaches a little beyond the clocks served, for the estimate.
const double kSearchMargin = 0.005;
// How far beyond the search a candidate's clock may lie.
const double kClockSlack = 0.001;
// Thresholds, in dB over the frames they average: each start tone over its
// neighbourhood, both together, and each tone over every other peak of its
// band. The first tone need not fall after its token: in a room its echo
// stays nearly as strong through the second token.
const double kPartDb = 6.0;
const double kScoreDb = 10.0;
const double kPureDb = 6.0;
// Every frame of a token holds its tone above its neighbourhood, and every
// frame of the first token its tone above the second (the first tone's
// echo may linger into the second token).
const double kFrameDb = 3.0;
// Every frame of the second token holds its tone this far above the
// quietest frame of the first token at the same bins: with the first tone
// left out of its neighbourhood, a faint sound there while the first tone
// still rings would pass for it, a frame too early.
const double kRiseDb = 10.0;
// A single frame that wakes the full analysis.
const double kWakeTonalDb = 6.0;
const double kWakePureDb = 6.0;
// Frames the full analysis stays awake after a wake.
const int kAwakeFrames = 12;
// While nothing is heard, one frame in this many is looked at: a start
// token lasts about four frames.
const int kGlimpseFrames = 3;
// Frames within which a band's candidates count as one.
const int kCandidateFrames = 4;
const double kTiny = 1e-30;

double fromDb(double db) { return std::pow(10.0, db / 10.0); }

const double kPart3 = fromDb(3 * kPartDb);
const double kScore6 = fromDb(6 * kScoreDb);
const double kPure3 = fromDb(3 * kPureDb);
const double kFrame = fromDb(kFrameDb);
const double kRise = fromDb(kRiseDb);
const double kWakeTonal = fromDb(kWakeTonalDb);
const double kWakePure = fromDb(kWakePureDb);

// The offset of a parabola's peak through three values, within half a bin.
double peakOffset(double left, double middle, double right)
{
    const double curvature = left - 2.0 * middle + right;
    if (!(curvature < 0.0)) return 0.0;
    return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

}  // namespace

StartDetector::StartDetector(int rate, const std::vector<QEL::ToneBand>& bands, double maxDrift)
    : mFrameSize(frameSizeFor(rate)),
      mBinHz((double)rate / mFrameSize),
      mTokenSamples((double)G::samplesPerToken((float)rate)),
      mMaxDrift(maxDrift),
      mFft(new QEL::FftEngine(mFrameSize)),
      mWindow(mFrameSize),
      mSpectrum(mFrameSize / 2 + 1, 0.0f),
      mFrames(0),
      mKept(mSpectrum),
      mWakes(0)
{
    for (int n = 0; n < mFrameSize; ++n)
        mWindow[n] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * n / (double)mFrameSize));
    const int window = QEL::Decoder::windowSizeForRate((float)rate);
    const double span = maxDrift + kSearchMargin;
    const int lastBin = mFrameSize / 2 - 1;
    mBands.reserve(bands.size());
    for (const QEL::ToneBand& tones : bands) {
        Band band;
        band.tone0 = tones.tone(0, (float)rate, window);
        band.tone2 = tones.tone(2, (float)rate, window);
        const int first = (int)std::floor(band.tone0 * (1.0 - span) / mBinHz);
        const int last = (int)std::ceil(band.tone0 * (1.0 + span) / mBinHz);
        const double top = highestFrequency(tones, rate) * (1.0 + span);
        band.lo = std::max(1, first - kFar - 1);
        band.hi = std::min(lastBin, (int)std::ceil(top / mBinHz) + kFar + 1);
        // The clocks are searched bin by bin of tone 0, or of tone 2 where
        // a bin of tone 0 would move tone 2 by more than a bin (a low band,
        // or tones far apart): both start tones then lie within a bin of a
        // pair searched. Clocks that would put a start tone or its
        // neighbours beyond the analysed bins, near half the rate, are not
        // searched.
        const double ratio = band.tone2 / band.tone0;
        const bool byTone2 = ratio > 2.0;
        const int from = byTone2 ? (int)std::floor(band.tone2 * (1.0 - span) / mBinHz) : first;
        const int to = byTone2 ? (int)std::ceil(band.tone2 * (1.0 + span) / mBinHz) : last;
        for (int step = from; step <= to; ++step) {
            const int k = byTone2 ? (int)std::lrint(step / ratio) : step;
            const int k2 = byTone2 ? step : (int)std::lrint(k * ratio);
            if (k - 1 < band.lo || k2 + 1 > band.hi) continue;
            band.bins0.push_back(k);
            band.bins2.push_back(k2);
            band.prefixBins = std::max(band.prefixBins, k - kPeak - (band.lo + kFar + 1));
        }
        for (Features& f : band.frames) {
            f.frame = -1;
            f.tonal0.assign(band.bins0.size(), 0.0);
            f.tonal2 = f.pure0 = f.pure2 = f.tonal0;
            f.power.assign((size_t)(band.hi - band.lo + 1), 0.0f);
        }
        mBands.push_back(std::move(band));
    }
    size_t widest = 0;
    for (const Band& band : mBands) widest = std::max(widest, (size_t)(band.hi - band.lo + 2));
    mBandP3.assign(widest, 0.0);
    mPrefixMax = mSuffixMax = mBandP3;
    mSums.assign(widest + 2 * (kFar + 1), 0.0);
}

StartDetector::~StartDetector() = default;

int StartDetector::frameSizeFor(int rate) { return QEL::Decoder::windowSizeForRate((float)rate) / 2; }

double StartDetector::lowestStartTone(int rate) { return 1.5 * rate / frameSizeFor(rate); }

int64_t StartDetector::farthestStart() const
{
    // A candidate found at frame i (the input then ends with it) puts its
    // tokens' boundary no earlier than the start of the first frame its
    // pattern spans, i - (kHistory - 2) (see tokenBoundary), and its start a
    // token at the slowest clock before that.
    const int64_t boundary = (int64_t)(kHistory - 1) * mFrameSize;
    return boundary + (int64_t)std::ceil(mTokenSamples / (1.0 - mMaxDrift - kClockSlack)) + 1;
}

void StartDetector::take(const History& history, std::vector<Candidate>& out)
{
    while ((mFrames + 1) * mFrameSize <= history.end()) takeFrame(history, out);
}

void StartDetector::takeFrame(const History& history, std::vector<Candidate>& out)
{
    const int64_t f = mFrames++;
    const bool anyAwake = std::any_of(mBands.begin(), mBands.end(), [f](const Band& b) { return f <= b.awakeUntil; });
    if (!anyAwake && f % kGlimpseFrames != 0) return;  // not looked at: its features stay out of date
    transform(history, f, mSpectrum);
    // Each band's full analysis wakes on its own: a pure tone where its
    // start tones may lie.
    for (size_t b = 0; b < mBands.size(); ++b) {
        Band& band = mBands[b];
        const bool awake = f <= band.awakeUntil;
        if (!awake) {
            if (!glimpse(band)) continue;
            wakeUp(history, band, f);
            ++mWakes;
        }
        measure(band, f, mSpectrum);
        if (wakes(band, f)) band.awakeUntil = f + kAwakeFrames;
        for (int64_t i = awake ? f : std::max<int64_t>(0, f - 2); i <= f; ++i) search((int)b, i, out);
    }
}

void StartDetector::wakeUp(const History& history, Band& band, int64_t frame)
{
    for (int64_t g = std::max<int64_t>(0, frame - (kHistory - 1)); g < frame; ++g)
        if (at(band, g).frame != g) {
            transform(history, g, mKept);
            measure(band, g, mKept);
        }
}

bool StartDetector::glimpse(Band& band)
{
    // The strongest tone, over its neighbourhood, where either start tone
    // may lie; then whether it stands above every other peak of the band.
    const int lo = band.lo, hi = band.hi;
    const Boxes box = prefixSums(band, mSpectrum);
    const double sideBins = 2.0 * (kFar - kNear);
    int best = -1;
    double bestTonal = kWakeTonal;
    for (const std::vector<int>* bins : {&band.bins0, &band.bins2})
        for (int k : *bins) {
            const double side = box(k - kFar, k - kNear - 1) + box(k + kNear + 1, k + kFar);
            const double tonal = box(k - 1, k + 1) / std::max(side / sideBins * 3.0, kTiny);
            if (tonal >= bestTonal) {
                bestTonal = tonal;
                best = k;
            }
        }
    if (best < 0) return false;
    double other = 0.0;
    for (int m = lo + kFar + 1; m < std::min(best - kPeak, hi - kFar); ++m) other = std::max(other, box(m - 1, m + 1));
    for (int m = std::max(lo + kFar + 1, best + kPeak + 1); m < hi - kFar; ++m)
        other = std::max(other, box(m - 1, m + 1));
    return box(best - 1, best + 1) >= kWakePure * other;
}

void StartDetector::transform(const History& history, int64_t frame, std::vector<float>& power)
{
    // Through the engines' floor: one sample that is not finite would make
    // the whole spectrum so. Nearly every frame needs none, and is windowed
    // where the history keeps it.
    const int64_t from = frame * mFrameSize;
    const History::Stretch kept = history.stretch(from, from + mFrameSize);
    float* input = mFft->input();
    const uint32_t clean = applyWindow(kept.first, 0, kept.firstCount, input) &
                           applyWindow(kept.second, kept.firstCount, kept.secondCount, input);
    if (!clean) {  // in place
        history.read(from, from + mFrameSize, input);
        NoiseFloor::fill(input, mFrameSize, from);
        applyWindow(input, 0, mFrameSize, input);
    }
    mFft->forward();
    const float* bins = mFft->output();
    for (const Band& band : mBands)
        for (int k = band.lo; k <= band.hi; ++k) {
            const float re = bins[2 * k], im = bins[2 * k + 1];
            power[k] = re * re + im * im;
        }
}

uint32_t StartDetector::applyWindow(const float* samples, int64_t offset, int64_t count, float* out) const
{
    const float* window = mWindow.data() + offset;
    out += offset;
    uint32_t clean = 1;
    for (int64_t n = 0; n < count; ++n) {
        out[n] = samples[n] * window[n];
        clean &= NoiseFloor::leaves(samples[n]);
    }
    return clean;
}

StartDetector::Boxes StartDetector::prefixSums(const Band& band, const std::vector<float>& spectrum)
{
    // In a register along the bins: the sum is one chain of additions. The
    // sums reach kFar + 1 bins beyond either end of the band, none below it
    // and all of it above, so that a box needs no bounds there: a box wholly
    // above the band is the total less itself, exactly none where the total
    // is finite (where not, the box keeps to the band).
    const float* power = spectrum.data();
    double* sums = mSums.data() + kFar + 1;
    double sum = 0.0;
    std::fill(mSums.data(), sums + 1, sum);
    for (int k = band.lo; k <= band.hi; ++k) {
        sum += (double)power[k];
        sums[k - band.lo + 1] = sum;
    }
    const int count = band.hi - band.lo + 1;
    std::fill(sums + count + 1, sums + count + kFar + 2, sum);
    return {sums, band.lo, std::isfinite(sum) ? band.hi + kFar : band.hi};
}

void StartDetector::measure(Band& band, int64_t frame, const std::vector<float>& spectrum)
{
    Features& f = at(band, frame);
    f.frame = frame;
    const int lo = band.lo, hi = band.hi;
    std::copy(spectrum.begin() + lo, spectrum.begin() + hi + 1, f.power.begin());
    const Boxes box = prefixSums(band, spectrum);
    // Three-bin powers of the band proper, and their running maxima from
    // either end.
    const int first = lo + kFar + 1, last = hi - kFar - 1;
    const int n = std::max(last - first + 1, 0);
    for (int i = 0; i < n; ++i) mBandP3[i] = box(first + i - 1, first + i + 1);
    runningMaxima(n, std::clamp(band.prefixBins, 0, n));
    // The largest three-bin power of the band outside bins a..b (and c..d).
    const auto maxOutside = [&](int a, int b, int c, int d) {
        double best = 0.0;
        if (n == 0) return best;
        if (a - 1 - first >= 0) best = mPrefixMax[std::min(a - 1 - first, n - 1)];
        if (d + 1 - first < n) best = std::max(best, mSuffixMax[std::max(d + 1 - first, 0)]);
        for (int m = std::max(b + 1, first); m < std::min(c, last + 1); ++m) best = std::max(best, mBandP3[m - first]);
        return best;
    };
    // A tone over its neighbourhood, which leaves out the other start tone:
    // in the narrow bands that tone lies within it, and in a room the first
    // one's echo lingers through the second token.
    const auto tonal = [&](int k, int other) {
        const int below = k - kNear - 1, above = k + kNear + 1;
        double side = box(k - kFar, below) + box(above, k + kFar);
        int bins = 2 * (kFar - kNear);
        const int cutFrom = std::max(other - kNear, other < k ? k - kFar : above);
        const int cutTo = std::min(other + kNear, other < k ? below : k + kFar);
        if (cutFrom <= cutTo) {
            side -= box(cutFrom, cutTo);
            bins -= cutTo - cutFrom + 1;
        }
        return box(k - 1, k + 1) / std::max(side / bins * 3.0, kTiny);
    };
    for (size_t i = 0; i < band.bins0.size(); ++i) {
        const int k = band.bins0[i], k2 = band.bins2[i];
        f.tonal0[i] = tonal(k, k2);
        f.tonal2[i] = tonal(k2, k);
        f.pure0[i] = box(k - 1, k + 1) / std::max(maxOutside(k - kPeak, k + kPeak, k + kPeak + 1, k + kPeak), kTiny);
        // The second tone over the band outside itself and the first tone,
        // whose echo may linger.
        const int a = k - kPeak, b = k + kPeak, c = k2 - kPeak, d = k2 + kPeak;
        f.pure2[i] =
            box(k2 - 1, k2 + 1) / std::max(c <= b ? maxOutside(a, d, d + 1, d) : maxOutside(a, b, c, d), kTiny);
    }
}

void StartDetector::runningMaxima(int n, int prefixes)
{
    const double* p3 = mBandP3.data();
    double* prefix = mPrefixMax.data();
    double* suffix = mSuffixMax.data();
    double most = 0.0;
    for (int i = 0; i < prefixes; ++i) prefix[i] = most = std::max(most, p3[i]);
    most = 0.0;
    for (int i = n - 1; i >= 0; --i) suffix[i] = most = std::max(most, p3[i]);
}

bool StartDetector::wakes(const Band& band, int64_t frame) const
{
    const Features& f = at(band, frame);
    for (size_t i = 0; i < band.bins0.size(); ++i)
        if ((f.tonal0[i] >= kWakeTonal && f.pure0[i] >= kWakePure) ||
            (f.tonal2[i] >= kWakeTonal && f.pure2[i] >= kWakePure))
            return true;
    return false;
}

void StartDetector::search(int index, int64_t i, std::vector<Candidate>& out)
{
    Band& band = mBands[index];
    if (i < kHistory - 2 || i - band.lastCandidate <= kCandidateFrames) return;
    for (int64_t j = i - (kHistory - 2); j <= i; ++j)
        if (at(band, j).frame != j) return;
    // The best clock bin and alignment: three frames of tone 0, then (after
    // a frame that may straddle the tokens' boundary) three of tone 2.
    double best = 0.0;
    int bestBin = -1, bestGap = 0;
    for (size_t n = 0; n < band.bins0.size(); ++n) {
        double second = 1.0, pure2 = 1.0;
        bool held = true;
        for (int64_t j = i - 2; j <= i; ++j) {
            const Features& f = at(band, j);
            second *= f.tonal2[n];
            pure2 *= f.pure2[n];
            held = held && f.tonal2[n] >= kFrame;
        }
        if (!held || second < kPart3 || pure2 < kPure3) continue;
        for (int gap = 0; gap <= 1; ++gap) {
            double first = 1.0, pure0 = 1.0;
            bool firstHeld = true;
            for (int64_t j = i - 5 - gap; j <= i - 3 - gap; ++j) {
                const Features& f = at(band, j);
                first *= f.tonal0[n];
                pure0 *= f.pure0[n];
                firstHeld = firstHeld && f.tonal0[n] >= kFrame &&
                            tonePower(band, f, band.bins0[n]) > tonePower(band, f, band.bins2[n]);
            }
            const double score = first * second;
            if (firstHeld && first >= kPart3 && pure0 >= kPure3 && score >= kScore6 && score > best &&
                secondRises(band, n, i, gap)) {
                best = score;
                bestBin = (int)n;
                bestGap = gap;
            }
        }
    }
    if (bestBin < 0) return;
    const int64_t firstFrame = i - 5 - bestGap;
    const double clock0 = clockAt(band, band.bins0[bestBin], firstFrame, firstFrame + 2, false);
    const double clock2 = clockAt(band, band.bins2[bestBin], i - 2, i, true);
    const double clock = (clock0 * band.tone0 + clock2 * band.tone2) / (band.tone0 + band.tone2);
    if (std::fabs(clock - 1.0) > mMaxDrift + kClockSlack) return;
    band.lastCandidate = i;
    const double boundary = tokenBoundary(band, band.bins0[bestBin], band.bins2[bestBin], i);
    const int64_t start = (int64_t)std::lrint(boundary - mTokenSamples / clock);
    out.push_back({index, clock, start, (i + 1) * mFrameSize});
}

double StartDetector::tonePower(const Band& band, const Features& f, int k)
{
    double p = 0.0;
    for (int b = k - 1; b <= k + 1; ++b) p += f.power[(size_t)(b - band.lo)];
    return p;
}

bool StartDetector::secondRises(const Band& band, size_t n, int64_t i, int gap) const
{
    const auto power = [&](int64_t j) { return tonePower(band, at(band, j), band.bins2[n]); };
    double before = power(i - 5 - gap);
    for (int64_t j = i - 4 - gap; j <= i - 3 - gap; ++j) before = std::min(before, power(j));
    for (int64_t j = i - 2; j <= i; ++j)
        if (power(j) < kRise * before) return false;
    return true;
}

double StartDetector::tokenBoundary(const Band& band, int k0, int k2, int64_t i) const
{
    // The share of the first tone's amplitude in each frame around the
    // boundary: near 1 before it, near 0 after it, and in the frame that
    // straddles it the share of the window's sum that lies before it.
    const auto share = [&](int64_t j) {
        const Features& f = at(band, j);
        const double a0 = std::sqrt(tonePower(band, f, k0)), a2 = std::sqrt(tonePower(band, f, k2));
        return a0 + a2 > 0.0 ? a0 / (a0 + a2) : 0.5;
    };
    for (int64_t j = i - 5; j <= i - 1; ++j) {
        const double before = share(j - 1), now = share(j);
        if (before < 0.5 || now >= 0.5) continue;
        if (before < 0.95) return (double)((j - 1) * mFrameSize) + windowShare(before) * mFrameSize;
        if (now > 0.05) return (double)(j * mFrameSize) + windowShare(now) * mFrameSize;
        return (double)(j * mFrameSize);
    }
    return (double)((i - 2) * mFrameSize);
}

double StartDetector::windowShare(double share)
{
    // The fraction x of the frame whose part of the Hann window's sum is
    // `share`: x / 2 - sin(2 pi x) / (4 pi) = share / 2, by bisection.
    double lo = 0.0, hi = 1.0;
    for (int n = 0; n < 30; ++n) {
        const double x = 0.5 * (lo + hi);
        (x - std::sin(2.0 * M_PI * x) / (2.0 * M_PI) < share ? lo : hi) = x;
    }
    return 0.5 * (lo + hi);
}

double StartDetector::clockAt(const Band& band, int k, int64_t firstFrame, int64_t lastFrame, bool tone2) const
{
    // The power around the tone's bin over the frames, the peak among the
    // three bins, and the parabola through it and its neighbours.
    const auto power = [&](int bin) {
        double p = 0.0;
        if (bin < band.lo || bin > band.hi) return p;
        for (int64_t j = firstFrame; j <= lastFrame; ++j) p += at(band, j).power[(size_t)(bin - band.lo)];
        return p;
    };
    int peak = k;
    for (int bin : {k - 1, k + 1})
        if (power(bin) > power(peak)) peak = bin;
    const double bin = peak + peakOffset(power(peak - 1), power(peak), power(peak + 1));
    return bin * mBinHz / (tone2 ? band.tone2 : band.tone0);
}

}  // namespace QELR
