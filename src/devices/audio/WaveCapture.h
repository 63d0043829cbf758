#pragma once

// Wave sinks for capture streams: the WAVE recorder and the three analysers
// (RMS, average of magnitudes with peaks, extremes with sample steps). They
// live on the stream's worker thread from SetFormat to Complete; analysers
// hand their values to the main thread only as posted copies.

#include "devices/audio/WaveFormat.h"
#include "foundation/MemoryStream.h"

#include <QString>

#include <cstdint>

class TWaveCapture : public TWaveBase
{
public:
    // Adopts the format with wFormatTag 1.
    void SetFormat(const TWaveFormatEx &aFormat) override;
    // Consumes nFrameCount frames; a null pData is a silent block of zeros.
    // False ends the capture normally.
    virtual bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) = 0;
    // Called once after the stream stopped.
    virtual void Complete() { }
};

class TWaveCaptureStream : public TWaveCapture
{
public:
    static constexpr std::uint32_t cDefaultMaxSize = 25000000;

    // Adopts the format and writes the 46-byte header into the emptied data.
    void SetFormat(const TWaveFormatEx &aFormat) override;
    // Appends the frames; false once the data reached MaxSize.
    bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) override;
    // Fills in the two size fields and saves the file if a name is set;
    // raises "Wave header update failed!" when no sample arrived.
    void Complete() override;

    const QByteArray &Data() const { return FData.Data; }
    std::uint32_t MaxSize() const { return FnMaxSize; }
    void SetMaxSize(std::uint32_t iMaxSize) { FnMaxSize = iMaxSize; }
    QString FileName() const { return FsFileName; }
    void SetFileName(const QString &sFileName) { FsFileName = sFileName; }

private:
    TMemoryStream FData;
    std::int32_t fiFileSizePosition = 0;
    std::int32_t fiDataSizePosition = 0;
    std::uint32_t FnMaxSize = cDefaultMaxSize;
    QString FsFileName;
};

class TWaveCaptureAnalyser : public TWaveCapture
{
public:
    // aWindowHandle may be null: the values then reach nobody.
    explicit TWaveCaptureAnalyser(TAudioMsgWindowPtr aWindowHandle);
    // Adopts the format; only 16 bits per sample.
    void SetFormat(const TWaveFormatEx &aFormat) override;

protected:
    void PostMsg(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue) const;
    bool HasWindow() const { return bool(fWindowHandle); }
    std::int16_t Sample(const std::uint8_t *pData, std::uint32_t iFrame, std::uint32_t iChannel) const;

    TAudioMsgWindowPtr fWindowHandle;
};

class TWaveCaptureRms : public TWaveCaptureAnalyser
{
public:
    using TWaveCaptureAnalyser::TWaveCaptureAnalyser;

    void SetFormat(const TWaveFormatEx &aFormat) override;
    // Posts cWmAudioWave1 (channel, RMS) at the end of every measuring window.
    bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) override;

    const TChannelValue &RmsValues() const { return FRmsValues; }
    std::uint32_t MeasureTime() const { return FnMeasureTime; }
    void SetMeasureTime(std::uint32_t iMs) { FnMeasureTime = iMs; }
    std::int32_t AccuSamples() const { return fiAccuSamples; }

private:
    std::int32_t fiAccuSamples = 0;
    std::int32_t fiRmsAccuCounter = 0;
    TChannelAccu fRmsAccu;
    TChannelValue FRmsValues;
    std::uint32_t FnMeasureTime = 1000;
};

class TWaveCaptureAvg : public TWaveCaptureAnalyser
{
public:
    using TWaveCaptureAnalyser::TWaveCaptureAnalyser;

    // Comma-separated decimal integers, one per channel; a part that is not
    // a number raises EConvertError.
    void InitOffsets(const QString &aCsv);
    void InitThresholds(const QString &aCsv);

    // Raises when the offset or threshold count differs from nChannels.
    void SetFormat(const TWaveFormatEx &aFormat) override;
    // Posts cWmAudioWave4 on an accumulator reset, and after each block
    // cWmAudioWave3 for a new peak and cWmAudioWave1 for the average when
    // the sample count is a multiple of 200.
    bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) override;

    const TUInt64Array &SampleAccu() const { return FSampleAccu; }
    const TUInt64Array &SampleCounts() const { return FSampleCounts; }
    const TChannelValue &PeakValues() const { return FPeakValues; }
    const TChannelValue &Averages() const { return FAverages; }
    const TChannelValue &Offsets() const { return fOffsets; }
    const TChannelValue &Thresholds() const { return fThresholds; }

    // Tests lower the limit to reach a reset in a few samples.
    void SetMaxSampleAccu(std::uint64_t iLimit) { fMaxSampleAccu = iLimit; }

private:
    std::uint64_t fMaxSampleAccu = 0xFFFFFFFFFFFF7FFFull;
    TChannelValue fOffsets;
    TChannelValue fThresholds;
    TUInt64Array FSampleAccu;
    TUInt64Array FSampleCounts;
    TChannelValue FPeakValues;
    TChannelValue fPeakUpdates;
    TChannelValue FAverages;
};

class TWaveCapturePeak : public TWaveCaptureAnalyser
{
public:
    using TWaveCaptureAnalyser::TWaveCaptureAnalyser;

    void SetFormat(const TWaveFormatEx &aFormat) override;
    // Posts cWmAudioWave4 at once for each new largest step, and after each
    // block cWmAudioWave2 / cWmAudioWave3 for a new minimum / maximum.
    bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) override;

    const TChannelValue &MinValues() const { return fMinValues; }
    const TChannelValue &MaxValues() const { return fMaxValues; }
    const TChannelValue &SampleDeltas() const { return fSampleDeltas; }

private:
    TChannelValue fLastValues;
    TChannelValue fMinValues;
    TChannelValue fMaxValues;
    TChannelValue fSampleDeltas;
    TChannelValue fMinUpdates;
    TChannelValue fMaxUpdates;
    TChannelValue fSampleDeltaUpdates;
};
