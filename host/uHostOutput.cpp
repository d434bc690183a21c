#include "uHostOutput.h"

#include "MainThread.h"
#include "acs_classes.h"
#include "uAcsSynthInput.h"
#include "uBell.h"
#include "uHostErrors.h"
#include "uPSRuntime.h"
#include "uPSUtils.h"
#include "uRunController.h"
#include "uWavDispMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nelvora::host {
namespace {

THostOutput* gActiveHost = nullptr;

// A script value rounded to the nearest integer (ties to even) for a 32-bit setting. A value
// that has no 32-bit integer (NaN, infinity, out of range) is the invalid operation it would be
// on the FPU.
std::int32_t RoundToInt32(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= std::numeric_limits<std::int32_t>::min() &&
          r <= std::numeric_limits<std::int32_t>::max()))
        RaiseFpuFlags(FE_INVALID);
    return static_cast<std::int32_t>(r);
}

} // namespace

void THostWindow::ProcessMessages() {
    nelvora::ProcessMessages();
}

void THostWindow::WaitForMessages(int ms) {
    MainThreadQueue::Instance().WaitForWork(ms);
}

THostOutput::THostOutput(TSynthInputMono& stream, TAcsCustomOutput& output, TWavDispHistory& view,
                         THostWindow& window, TRunController& run)
    : stream_(stream), output_(output), view_(view), window_(window), run_(run) {
    output_.OnRunIncidents = [this](TAcsComponent*, const TAcsRunIncidents& incidents) {
        ReportIncidents(incidents);
    };
}

THostOutput::~THostOutput() {
    output_.OnRunIncidents = nullptr;
}

void THostOutput::ReportIncidents(const TAcsRunIncidents& incidents) {
    if (incidents.underruns > 0)
        Msg(std::string(kUnderrunText) + std::to_string(incidents.underruns) +
            std::string(kUnderrunCountSuffix));
    if (!incidents.failure.empty()) {
        Msg(std::string(kDeviceFailedText) + incidents.failure);
        run_.StopFlag = true;
    }
}

int THostOutput::Width() const {
    return stream_.BitsPerSample();
}

void THostOutput::ThrowWidthError(int bits) const {
    throw EAcsException(std::string(kBitsPerSampleText) + std::to_string(bits));
}

void THostOutput::PrepareRun() {
    BlocksHandedOver = 0;
    SampleCount = 0;
    BlockIndex = 0;
    slowReported_ = false;
    // The block follows the output's buffer (bytes). A buffer too small for one sample would
    // leave a block that can never fill; one sample per block is the least that works.
    const int bytes = output_.BufferSize();
    const int bits = Width();
    switch (bits) {
    case 16:
        BlockLength = std::max(1, bytes / 2);
        Block8.clear();
        Block8.shrink_to_fit();
        Block16.assign(static_cast<std::size_t>(BlockLength), 0);
        break;
    case 8:
        BlockLength = std::max(1, bytes);
        Block16.clear();
        Block16.shrink_to_fit();
        Block8.assign(static_cast<std::size_t>(BlockLength), 0);
        break;
    default: ThrowWidthError(bits);
    }
    stream_.BeginStream();
    runStartPosition_ = stream_.Position();
    // From here until FinishRun an empty stream means "not yet", not "the end" (for a sink that
    // renders faster than real time).
    stream_.SetProducerRunning(true);
    const std::int32_t rate = stream_.SampleRate();
    view_.ResetHistory(rate);
    window_.AttachWaveView(rate);
    LevelMean = 0.0;
    LevelPower = kInitialLevelPower;
    sites_.clear();
    lastSite_ = 0;
    BlockSites.assign(static_cast<std::size_t>(BlockLength), 0);
}

std::uint16_t THostOutput::NewSiteIndex(TCallSite site) {
    for (std::size_t i = 0; i < sites_.size(); ++i)
        if (sites_[i] == site) return lastSite_ = static_cast<std::uint16_t>(i + 1);
    if (sites_.size() >= 0xFFFF) return 0; // more distinct calls than an index holds
    sites_.push_back(site);
    return lastSite_ = static_cast<std::uint16_t>(sites_.size());
}

std::int32_t THostOutput::CurrentRow() const {
    if (!SiteExec || !RowOfSite) return 0;
    return RowOfSite({SiteExec->currentProc(), SiteExec->currentPosition()});
}

std::int32_t THostOutput::RowOfSample(std::size_t i) const {
    const std::uint16_t s = view_.SiteOf(i);
    if (s == 0 || s > sites_.size() || !RowOfSite) return 0;
    return RowOfSite(sites_[s - 1]);
}

std::int32_t THostOutput::ClipOverRange(std::int32_t y) {
    const bool below = y < -32768;
    if (run_.OverRangeCount == 0)
        Msg(std::to_string(SampleCount) + std::string(below ? kOverMinusText : kOverPlusText));
    ++run_.OverRangeCount;
    return below ? -32768 : 32767;
}

bool THostOutput::OutData(std::int32_t y) {
    if (y < -32768 || y > 32767) [[unlikely]]
        y = ClipOverRange(y);

    // BlockIndex < BlockLength after PrepareRun; the size checks only guard a call before any run.
    const auto i = static_cast<std::size_t>(BlockIndex);
    switch (Width()) {
    case 16:
        if (i < Block16.size()) Block16[i] = static_cast<std::int16_t>(y);
        break;
    case 8:
        if (i < Block8.size()) Block8[i] = static_cast<std::uint8_t>((y + 32768) >> 8);
        break;
    default: break;
    }

    if (i < BlockSites.size())
        BlockSites[i] =
            SiteExec ? SiteIndex({SiteExec->currentProc(), SiteExec->currentPosition()}) : 0;

    // AutoStop: a running mean and the power around it; a quiet output ends the run.
    const double d = y - LevelMean;
    LevelMean += d * kLevelMeanSmoothing;
    LevelPower += (d * d - LevelPower) * kLevelPowerSmoothing;
    if (window_.AutoStopChecked() && LevelPower < kAutoStopThreshold) run_.StopFlag = true;

    ++BlockIndex;
    ++SampleCount;
    if (BlockIndex >= BlockLength) HandOver();
    return !run_.StopFlag;
}

void THostOutput::HandOver() {
    if (BlockIndex == 0) {
        window_.ProcessMessages();
        return;
    }
    if (BlocksHandedOver == 0) {
        // The first block goes into the fresh stream before the output starts pulling from it.
        DeliverBlock(BlockIndex);
        output_.Run();
        return;
    }
    // Wait until the output thread has taken the previous block; the window stays alive meanwhile,
    // which is how a stop request reaches the script. The take-over itself ends the wait, so an
    // output that renders faster than real time is not held to the polling period.
    {
        struct WakeOnTakeOver {
            TSynthInputMono& s;
            explicit WakeOnTakeOver(TSynthInputMono& stream) : s(stream) {
                s.SetWakeOnTakeOver(true);
            }
            ~WakeOnTakeOver() { s.SetWakeOnTakeOver(false); }
        } wake(stream_);
        while (!stream_.IsWriteBlockEmpty()) {
            window_.ProcessMessages();
            if (stream_.IsWriteBlockEmpty()) break;
            window_.WaitForMessages(kWaitPeriodMs);
            if (run_.StopFlag || !output_.Active()) break;
        }
    }
    DeliverBlock(BlockIndex);
    window_.ProcessMessages();
}

void THostOutput::DeliverBlock(std::int32_t n) {
    const auto count = static_cast<std::size_t>(std::max(n, 0));
    switch (Width()) {
    case 16: {
        const std::span<const std::int16_t> block(Block16.data(), std::min(count, Block16.size()));
        stream_.WriteSamples16(block);
        view_.AddSamples16(block, std::span(BlockSites.data(), std::min(count, BlockSites.size())));
        break;
    }
    case 8: {
        const std::span<const std::uint8_t> block(Block8.data(), std::min(count, Block8.size()));
        stream_.WriteSamples8(block);
        view_.AddSamples8(block, std::span(BlockSites.data(), std::min(count, BlockSites.size())));
        break;
    }
    default: break;
    }
    BlockIndex = 0;
    ++BlocksHandedOver;
}

void THostOutput::FinishRun() {
    HandOver();
    ProducerDone();
    run_.EndRun();
}

void THostOutput::ProducerDone() {
    stream_.SetProducerRunning(false);
}

bool THostOutput::isStop() {
    // The output ended by itself after more than one block: the script is slower than real time,
    // unless the device failed (ReportIncidents tells that and stops the run).
    if (BlocksHandedOver > 1 && !output_.Active() && !slowReported_ &&
        output_.RunIncidents().failure.empty()) {
        slowReported_ = true;
        Msg(std::string(kTooSlowText));
        FinishRun();
    }
    return run_.StopFlag;
}

void THostOutput::SetMode(std::int32_t rate, std::int32_t bufSize) {
    const int bits = Width();
    std::int64_t bytes;
    switch (bits) {
    case 16: bytes = std::int64_t{bufSize} * 2; break;
    case 8: bytes = bufSize; break;
    default: ThrowWidthError(bits);
    }
    if (bytes < kMinModeBufferBytes) bytes = output_.BufferSize(); // only the rate changes
    if (bytes > std::numeric_limits<std::int32_t>::max())
        throw EAcsException("SetMode: buffer of " + std::to_string(bytes) + " bytes is too large");
    if (rate == stream_.SampleRate() && bytes == output_.BufferSize()) return;
    // Cut off what is still playing; the next full block starts the output again. Waiting for
    // the old output thread to end makes sure that next start is a fresh playback and not lost
    // to a thread that is still winding down.
    output_.CloseOutput();
    output_.Stop();
    stream_.EndStream();
    stream_.InSampleRate = rate;
    output_.SetBufferSize(static_cast<int>(bytes));
    PrepareRun();
}

double THostOutput::cmd(std::string_view md) {
    return calc::Evaluate(md, [this](const std::string& name, double& value, calc::TCalcMode mode) {
        return CmdCallback(name, value, mode);
    });
}

bool THostOutput::CmdCallback(const std::string& name, double& value, calc::TCalcMode mode) {
    const std::string n = FastLowerCase(name); // A-Z only: names may hold UTF-8 bytes
    const auto slider = [&]() -> int { return n == "vr1" ? 1 : n == "vr2" ? 2 : 0; }();
    switch (mode) {
    case calc::TCalcMode::GetLabel:
        if (n == "fs") {
            value = stream_.SampleRate();
        } else if (n == "bufsize") {
            value = output_.BufferSize();
        } else if (slider) {
            const double pos = window_.TrackBarPosition(slider);
            const double max = window_.TrackBarMax(slider);
            value = FpuChecked([](double p, double m) { return p / m; }, pos, max);
        } else if (n == "pi") {
            value = kCmdPi;
        } else if (n == "e") {
            value = kCmdE;
        } else if (n == "kaneinit") {
            BellInit(stream_.SampleRate());
        } else if (n == "kane") {
            value = BellNext();
        } else {
            return false;
        }
        return true;
    case calc::TCalcMode::SetLabel:
        if (n == "fs") {
            stream_.InSampleRate = RoundToInt32(value);
        } else if (n == "bufsize") {
            output_.SetBufferSize(RoundToInt32(value));
        } else if (slider) {
            const double pos = window_.TrackBarMax(slider) * value;
            window_.SetTrackBarPosition(slider, RoundToInt32(pos));
        } else {
            return false;
        }
        return true;
    case calc::TCalcMode::AddToLabel:
        if (!slider) return false;
        {
            const std::int64_t pos =
                std::int64_t{RoundToInt32(value)} + window_.TrackBarPosition(slider);
            window_.SetTrackBarPosition(slider, static_cast<int>(std::clamp<std::int64_t>(
                                                    pos, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max())));
        }
        return true;
    case calc::TCalcMode::CallFunction:
        // Function names are matched exactly, in lower case: "SIN(" is not a function. Only
        // the label names above are compared without regard to case.
        return calc::TMyCalculateFloatSinCosFunc::Calculate(name, value, mode);
    }
    return false;
}

std::int32_t THostOutput::GetSampleRate() const {
    return stream_.SampleRate();
}

void THostOutput::Msg(const std::string& text) {
    window_.Msg(text);
}

std::int64_t THostOutput::SamplesHandedOver() const {
    const int bytesPerSample = Width() == 8 ? 1 : 2;
    return std::max<std::int64_t>(0, stream_.Position() - runStartPosition_) / bytesPerSample;
}

double THostOutput::SecondsHandedOver() const {
    const std::int32_t rate = stream_.SampleRate();
    return rate > 0 ? static_cast<double>(SamplesHandedOver()) / rate : 0.0;
}

void SetActiveHost(THostOutput* host) {
    gActiveHost = host;
}
THostOutput* ActiveHost() {
    return gActiveHost;
}

} // namespace nelvora::host
