#pragma once
// The host side of the sample path and the script's control routines: OutData collects the
// samples a script computes in a host block as large as the audio output's buffer, hands each
// full block to the synth input stream and the waveform view, starts the output with the first
// block and afterwards waits (processing window messages) until the stream has taken the previous
// one. isStop, SetMode, cmd and GetSampleRate complete the script's control functions;
// PrepareRun and FinishRun frame a run for the run controller.
//
// Everything here runs on the main thread, inside the script's execution. The window is reached
// only through THostWindow, so the class is free of any toolkit and runs headless.

#include "uCharStrTools.h"

#include "uFilterWatch.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {
class TSynthInputMono;
class TAcsCustomOutput;
class TWavDispHistory;
struct TAcsRunIncidents;
namespace ps {
class TPSExec;
class TPSProcRec;
} // namespace ps
} // namespace nelvora

namespace nelvora::host {

class TRunController;

// What the output functions need of the main window: the message pane, the AutoStop check box,
// the two sliders, the paint box of the waveform view and the message loop.
class THostWindow {
public:
    virtual ~THostWindow() = default;

    // Shows the message pane and appends a line.
    virtual void Msg(const std::string& text) = 0;
    // The AutoStop check box (swAutoStop).
    virtual bool AutoStopChecked() const = 0;
    // Slider 1 (TrackBar1) or 2 (TrackBar2): its position and maximum; a new position is kept
    // within the slider's range by the slider.
    virtual int TrackBarPosition(int slider) const = 0;
    virtual int TrackBarMax(int slider) const = 0;
    virtual void SetTrackBarPosition(int slider, int position) = 0;
    // The paint-box part of the view reset: attach PaintBox1 to the view with the sample rate.
    virtual void AttachWaveView(std::int32_t /*sampleRate*/) {}

    // Processes pending window messages (and the calls other threads queued for the main thread).
    virtual void ProcessMessages();
    // Sleeps up to ms milliseconds; returns early when another thread queues a call for the main
    // thread, so an output that renders faster than real time is not held back by the wait.
    virtual void WaitForMessages(int ms);
};

inline constexpr int kWaitPeriodMs = 33;
inline constexpr double kLevelMeanSmoothing = 0.01;
inline constexpr double kLevelPowerSmoothing = 0.3;
inline constexpr double kAutoStopThreshold = 8.0;
inline constexpr double kInitialLevelPower = 10.0;
inline constexpr std::int32_t kMinModeBufferBytes = 64;

inline constexpr std::string_view kOverMinusText = "sample data -over";
inline constexpr std::string_view kOverPlusText = "sample data +over";
inline constexpr std::string_view kTooSlowText =
    "PCの処理速度が足りません　SetModeの2番目でバッファを増やして下さい";
inline constexpr std::string_view kBitsPerSampleText = "BitsPerSampleの設定が";
// After a run whose device ran dry while data was still to come: "音切れ 3回".
inline constexpr std::string_view kUnderrunText = "音切れ ";
inline constexpr std::string_view kUnderrunCountSuffix = "回";
// Before the failure text of a device that could not be opened or stopped working in a run.
inline constexpr std::string_view kDeviceFailedText = "出力デバイスのエラーで再生を止めました: ";

// The values cmd gives for "pi" and "e" (the latter is one unit in the last place above the
// double nearest to e, bits 4005BF0A8B14576A, as scripts have always seen it).
inline constexpr double kCmdPi = 3.141592653589793;
inline constexpr double kCmdE = 2.7182818284590455;

// Where in the script a host call came from: the routine and the executor's code offset while
// it serves the call (just behind the call instruction). Compared, never dereferenced.
struct TCallSite {
    const ps::TPSProcRec* routine = nullptr;
    std::uint32_t offset = 0;
    bool operator==(const TCallSite&) const = default;
};

class THostOutput {
public:
    // None of the objects is owned; they must outlive this one. The run controller holds the
    // stop flag and the over-range count.
    THostOutput(TSynthInputMono& stream, TAcsCustomOutput& output, TWavDispHistory& view,
                THostWindow& window, TRunController& run);
    ~THostOutput();
    THostOutput(const THostOutput&) = delete;
    THostOutput& operator=(const THostOutput&) = delete;

    // --- run framing (run controller) ---
    // Resets the block bookkeeping to the output's buffer size, begins the stream, resets the
    // view and the AutoStop estimates. Raises EAcsException for a width other than 8 or 16.
    void PrepareRun();
    // The run hands over nothing more (FinishRun, or a run ended by an exception): from here an
    // empty stream is the end of the data, not a gap.
    void ProducerDone();
    // Hands over the partial last block, marks the run stopped and restores the Run caption.
    void FinishRun();

    // --- script routines ---
    // Takes one sample (clamped to 16 bits); false once a stop has been requested.
    bool OutData(std::int32_t y);
    bool isStop();
    // Sample rate in Hz and block size in samples; a block below 64 bytes keeps the current size.
    void SetMode(std::int32_t rate, std::int32_t bufSize);
    // Evaluates a calculator text with the names of CmdCallback.
    double cmd(std::string_view md);
    std::int32_t GetSampleRate() const;
    void Msg(const std::string& text);

    // --- internals, public for the window and for tests ---
    // The output's report at the end of its run (main thread): a line with the dropouts the
    // device had, and for a device that failed, its failure; a run still going is stopped, so
    // the script does not compute on into a device that plays nothing.
    void ReportIncidents(const TAcsRunIncidents& incidents);
    void HandOver();
    void DeliverBlock(std::int32_t n);
    bool CmdCallback(const std::string& name, double& value, calc::TCalcMode mode);

    // Samples handed to the stream in this run, and their duration (for the run report).
    std::int64_t SamplesHandedOver() const;
    double SecondsHandedOver() const;

    TSynthInputMono& Stream() const { return stream_; }
    TAcsCustomOutput& Output() const { return output_; }
    TRunController& Run() const { return run_; }

    // The host block: only the array of the current width is allocated.
    std::vector<std::int16_t> Block16;
    std::vector<std::uint8_t> Block8;
    std::int32_t BlockLength = 0;           // samples per block
    std::int32_t BlockIndex = 0;            // samples in the block so far
    std::int32_t BlocksHandedOver = 0;      // blocks given to the stream since PrepareRun
    std::int64_t SampleCount = 0;           // samples accepted by OutData since PrepareRun
    double LevelMean = 0.0;                 // AutoStop: running mean of the samples
    double LevelPower = kInitialLevelPower; // AutoStop: running power around that mean

    // The filters this run set up, for the IIR view and nelvora-run --filters (cleared by the
    // run engine when a run starts, not by SetMode's restart).
    TFilterWatch Filters;

    // The line behind each sample: OutData asks the executor for the call it is serving and
    // keeps a small index of the distinct call sites beside the sample, which the view keeps
    // with its take. RowOfSample resolves one when the learner points at it. Both are set by
    // the run engine.
    const ps::TPSExec* SiteExec = nullptr; // the executor whose calls the host serves
    std::function<std::int32_t(TCallSite)> RowOfSite;
    std::vector<std::uint16_t> BlockSites;
    // The script line (1-based) whose OutData or IIROut produced sample i of the view's take;
    // 0 when not known.
    std::int32_t RowOfSample(std::size_t i) const;
    // The script line of the call the host is serving now (IIRinit's); 0 when not known.
    std::int32_t CurrentRow() const;

private:
    int Width() const;
    [[noreturn]] void ThrowWidthError(int bits) const;
    // The clamped value of a sample outside 16 bits, counted and reported the first time. Out
    // of line: its message text would otherwise make every call of OutData save registers and
    // set up a frame for it.
    [[gnu::cold, gnu::noinline]] std::int32_t ClipOverRange(std::int32_t y);

    TSynthInputMono& stream_;
    TAcsCustomOutput& output_;
    TWavDispHistory& view_;
    THostWindow& window_;
    TRunController& run_;
    std::uint16_t SiteIndex(TCallSite site) {
        // A loop hands over sample after sample from the same call: one comparison on the way.
        if (lastSite_ != 0 && sites_[lastSite_ - 1] == site) return lastSite_;
        return NewSiteIndex(site);
    }
    std::uint16_t NewSiteIndex(TCallSite site);

    bool slowReported_ = false;    // the too-slow message was shown in this run
    std::vector<TCallSite> sites_; // this run's distinct call sites; index + 1 is stored
    std::uint16_t lastSite_ = 0;
    // The stream's byte count when this run began. A run started while the previous one still
    // plays out joins its open stream, whose count goes on from there.
    std::int64_t runStartPosition_ = 0;
};

// The main window's host part, for the plain routines that reach it without an instance
// (IIROut, GetSampleRate). The window sets it at creation and clears it at destruction.
void SetActiveHost(THostOutput* host);
THostOutput* ActiveHost();

} // namespace nelvora::host
