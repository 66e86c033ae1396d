// Base of every decoder: sample intake into the frame circular buffer,
// overlapping analysis frames, the block circular buffer of recent spectra,
// the decoding state machine with its status codes, and the confidence
// getters. Subclasses supply the start search and the token decisions.
#ifndef QEL_DECODER_H
#define QEL_DECODER_H

#include <memory>
#include <vector>

#include "QelCoreLib_api.h"

namespace QEL {

class SpectralAnalysis;
class ReedSolomon;

// Statistics of one block of the block circular buffer.
struct sTokenProbs {
    int idxToken;
    float energyRatioToken;
    int idxToneMax;
    int idxToneSecond;
    float energyRatioToneMax;
    float energyRatioToneSecond;
    float energyToken;
};

// How much a decoder keeps. Full: the frame buffer of four windows and
// every bin its decisions may read in each block slot. Small (boards with
// a few hundred kilobytes): a frame buffer of a window and a hop, and in
// each slot only the bins of the tones with their position shifts, beside
// the band's energy summed when the frame is stored; the decisions are the
// same but for the rounding of the band's mean.
enum class Footprint { Full, Small };

class Decoder {
public:
    // Status codes of DecodeAudioBuffer.
    static constexpr int kNeedMoreAudio = QEL_DECODE_NEED_MORE_AUDIO;
    static constexpr int kStartFound = QEL_DECODE_START_FOUND;
    static constexpr int kMessageComplete = QEL_DECODE_MESSAGE_COMPLETE;
    // Plans that keep a block read position of their own (all-modes decoder).
    static constexpr int kNumListenedPlans = 3;

    Decoder(float samplingRate, int buffSize, int windowSize, int numTokens, int numTones,
            Footprint footprint = Footprint::Full);
    virtual ~Decoder();

    // Analysis window an engine takes at a rate: 2048 samples at 44100 and
    // 48000 Hz, 1024 at 22050 Hz, 512 at 11050 Hz, else 256.
    static int windowSizeForRate(float samplingRate);
    // Hop between analysis frames: 256 at 44100 Hz, 128 at 22050 Hz, else 64.
    static int hopSizeForRate(float samplingRate);
    // Block slots S: two token durations of frames.
    static int blockCountForRate(float samplingRate);
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Feeds `size` samples (a negative size counts as 0) and returns the first
    // event met: -1, -2, a token 0..31, or -3. Unanalysed audio stays buffered.
    virtual int DecodeAudioBuffer(float* audioBuffer, int size);
    // After -3: writes nine symbols and a NUL, returns +9 (check agrees) or -9.
    // Without a complete message: writes an empty text and returns -1.
    virtual int GetDecodedData(char* stringDecoded);
    virtual float GetDecodingBeginFreq();
    virtual float GetDecodingEndFreq();
    virtual int AnalyzeStartTokens(float* audioBuffer);
    virtual int AnalyzeToken(float* audioBuffer);
    virtual int ComputeStatsStartTokens();
    virtual int ComputeStats();
    virtual int DeReverbToken(int nbins, int* freqsBins);
    virtual float ComputeBlockMagSpecSumsCurrentToken(int midFreqBin, int width, int nbins,
                                                      std::vector<float>& sumPerFrame);
    virtual float ComputeBlockMagSpecSumsLastToken(int midFreqBin, int width, int nbins,
                                                   std::vector<float>& sumPerFrame);

    float GetConfidenceError();
    float GetConfidenceNoise();
    float GetConfidence();
    float GetReceivedQelsVolume();
    int GetDecodedMode();
    int GetSpectrum(float* spectrumBuffer);
    int getSizeFilledFrameCircularBuffer();
    int getSizeFilledBlockCircularBuffer();
    // The same with the block read position of plan `mode` (0..2); 0 for any
    // other mode.
    int getSizeFilledBlockCircularBuffer(int mode);

    int windowSize() const { return mWindowSize; }
    int hopSize() const { return mHopSize; }
    int blockCount() const { return mSizeBlockCircularBuffer; }
    int toleranceFrames() const { return mnToleranceFrames; }
    int spectrumSize() const { return mSpecSize; }
    // Capacity of the frame circular buffer; it grows when one call hands in
    // more audio than it can hold.
    int frameBufferCapacity() const { return mSizeFrameCircularBuffer; }

protected:
    // Called when AnalyzeStartTokens reports r >= 1, before -2 is returned.
    virtual void OnStartFound(int r);

    // Has the analysis compute, and the block slots keep, bins `first` to
    // `last` alone (clamped to the spectrum): the decoder reads no others.
    // Slot p then holds them from mBlockSpecMag[p][0], which is bin
    // mFirstKeptBin. Without a call every bin is kept (a Small decoder's
    // slots hold nothing until it calls SetSlotFloats).
    void KeepBins(int first, int last);
    // Block slots of `floats` values each, for a decoder that stores its own
    // choice of the spectrum (Small).
    void SetSlotFloats(int floats);
    // Transforms `frame` and stores its spectrum in block slot write mod S;
    // the write position is not moved.
    void StoreSpectrumInWriteSlot(const float* frame);
    void AdvanceBlockWrite();
    // Filled block slots counted from `readPos` to the write position.
    int FilledBlocksFrom(int readPos) const;
    // The start tokens end at the write position: the first message token's
    // window begins there. Returns that slot, the new block read position.
    int AnchorTokenWindows();
    // Moves past the token window just decided; returns the block read
    // position of the next one, always derived from the anchor slot so that
    // rounding never accumulates.
    int NextTokenWindowReadPos();

    // Whether the feed keeps the confidence figures (the single-tone decoders
    // leave them alone).
    bool mTracksConfidence;
    Footprint mFootprint;

    float mSampleRate;
    int mBufferSize;
    int mDecoding;
    int mDecodingMode;
    char mDecodedString[30];
    std::unique_ptr<SpectralAnalysis> mSpectralAnalysis;
    int mReadPosInFrameCircularBuffer;
    int mReadPosInBlockCircularBufferArray[kNumListenedPlans];
    int mWritePosInFrameCircularBuffer;
    int mSizeFrameCircularBuffer;
    std::vector<float> mCircularBufferFloat;
    std::unique_ptr<float[]> mAnalBufferFloat;
    int mWindowSize;
    int mHopSize;
    int mSpecSize;
    int mFftSize;
    int mNumTokens;
    int mNumTones;
    float mFreq2Bin;
    int mBinWidth;
    int mSizeTokenBinAnal;
    float mEvalTokenMags[3];
    float mEvalToneMags[3];
    int idxFrontDoorToken1;
    int idxFrontDoorToken2;
    int mReadPosInBlockCircularBuffer;
    int mWritePosInBlockCircularBuffer;
    int mSizeBlockCircularBuffer;
    int mnToleranceFrames;
    float** mBlockSpecMag;
    int mFirstKeptBin;
    int mKeptBins;
    std::vector<float> mBlockSpecStorage;
    std::vector<float*> mBlockSpecSlots;
    int mEndStartTokenPosInBlockCircularBuffer;
    double mAccumulatedDecodingFrames;
    int mMessageLength;
    std::unique_ptr<ReedSolomon> mReedSolomon;
    std::vector<int> mDecodedValues;
    int mDecodedValuesOrig[12];
    std::vector<float> mSumPerFrame;
    float mConfidenceEnergyRatios;
    float mConfidenceRepetitions;
    float mConfidenceCorrection;
    float mConfidence;
    float mReceivedQelsVolume;

private:
    // Appends `size` samples, growing the frame buffer when they would not fit.
    void PushSamples(const float* samples, int size);
    void GrowFrameBuffer(long long required);
    // The next frame, read in place when it lies in one piece in the frame
    // buffer and copied into mAnalBufferFloat when it wraps; advances by one
    // hop. The frame stays valid until the next intake.
    float* TakeFrame();
    int OnStartTokens(int r);
    int OnMessageComplete();
    float BandSums(int firstSlot, int midFreqBin, int width, int nbins, std::vector<float>& sumPerFrame);
};

}  // namespace QEL

#endif  // QEL_DECODER_H
