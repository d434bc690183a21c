// nelvora-soak: plays a known ramp through the whole path for a given time and checks what the
// device played, sample by sample, and that the process does not grow.
//
// The path is the one F9 takes: a lesson script compiled and run by the script engine, OutData,
// the host block, the synth input stream, the audio output with the wave-out driver, and the
// software device paced by the clock like a sound card. The script computes sample k as
//   ((k + 257 * (k div 65536)) mod 65536) - 32768
// (a ramp over the whole 16-bit range, shifted on each lap, so that even a whole lost lap shows)
// and asks isStop now and then: a producer that falls behind real time lets the paced device run
// dry, which ends the output, and isStop then ends the soak with the message that says so.
// The device hands every block it plays to a checker on its service thread, which compares it
// with the same formula; nothing is written to disk, so an hour costs no memory.
//
// Memory: the resident size is read every --report seconds; growth after the first minute (the
// warm-up: the stream, the view history and the allocator reach their working sizes) beyond
// --max-growth-kb fails the soak.
//
// Exit status 0: every sample arrived once and in order and memory stayed flat; 1 otherwise;
// 3 usage error. Not part of ./test.sh: it runs in real time (see --help).

#include "MainThread.h"
#include "WaveOut.h"
#include "headless.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace nelvora;

namespace {

constexpr const char* kHelp =
    "usage: nelvora-soak [options]\n"
    "Plays a known ramp through the whole sample path (script, host, stream, output, driver)\n"
    "on the software device, paced in real time, and checks every sample the device played.\n"
    "\n"
    "options:\n"
    "  --seconds S        how long to play (default 60)\n"
    "  --rate HZ          sample rate (default 8000)\n"
    "  --block N          host block in samples, SetMode's second argument (default 65536:\n"
    "                     8 s of slack at 8000 Hz for a producer on a busy machine)\n"
    "  --unpaced          render as fast as possible instead of in real time\n"
    "  --report S         print progress and the resident size every S seconds (default 60)\n"
    "  --max-growth-kb K  allowed growth of the resident size after the first minute\n"
    "                     (default 2048)\n"
    "  --help             show this text\n";

std::int32_t Expected(std::int64_t k) {
    return static_cast<std::int32_t>((k + 257 * (k / 65536)) % 65536) - 32768;
}

std::string Script(int rate, int block) {
    std::ostringstream s;
    s << "var k: Integer;\n"
         "procedure Main();\n"
         "begin\n"
         "  SetMode("
      << rate << ", " << block
      << ");\n"
         "  k := 0;\n"
         "  while OutData(((k + 257 * (k div 65536)) mod 65536) - 32768) do begin\n"
         "    k := k + 1;\n"
         "    if (k mod 4096 = 0) and isStop() then Break;\n"
         "  end;\n"
         "end;\n";
    return s.str();
}

// What the device played, checked as it goes (service thread).
class Checker {
public:
    void Block(const waveout::WaveHeader& h) {
        std::lock_guard lock(mutex_);
        const std::uint32_t n = h.length / 2;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int16_t v;
            std::memcpy(&v, h.data + 2 * i, 2);
            if (v != Expected(next_)) {
                if (mismatches_ == 0) {
                    std::ostringstream s;
                    s << "sample " << next_ << ": played " << v << ", expected " << Expected(next_);
                    first_ = s.str();
                }
                ++mismatches_;
                // Resynchronise on the value played, so that one loss counts once, not for ever.
                next_ = Resync(v, next_);
            }
            ++next_;
        }
    }
    std::int64_t Played() {
        std::lock_guard lock(mutex_);
        return next_;
    }
    std::int64_t Mismatches() {
        std::lock_guard lock(mutex_);
        return mismatches_;
    }
    std::string First() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    // The index near k whose expected value is v (within one lap either way).
    static std::int64_t Resync(std::int16_t v, std::int64_t k) {
        for (std::int64_t d = 0; d < 65536 * 2; ++d) {
            if (k + d >= 0 && Expected(k + d) == v) return k + d;
            if (k - d >= 0 && Expected(k - d) == v) return k - d;
        }
        return k;
    }

    std::mutex mutex_;
    std::int64_t next_ = 0;
    std::int64_t mismatches_ = 0;
    std::string first_;
};

long ResidentKb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Options {
    double seconds = 60;
    int rate = 8000;
    int block = 65536;
    bool paced = true;
    double report = 60;
    long maxGrowthKb = 2048;
};

// The headless runner, reporting progress and watching the resident size as the script runs.
class SoakRunner : public run::THeadlessRunner {
public:
    SoakRunner(const run::TRunOptions& o, const Options& soak, Checker& checker)
        : THeadlessRunner(o, std::cout), soak_(soak), checker_(checker),
          start_(std::chrono::steady_clock::now()), nextReport_(start_) {}

    void Msg(const std::string& text) override {
        THeadlessRunner::Msg(text);
        if (text == host::kTooSlowText) tooSlow = true;
    }
    void ProcessMessages() override {
        THeadlessRunner::ProcessMessages();
        Watch();
    }
    void WaitForMessages(int ms) override {
        THeadlessRunner::WaitForMessages(ms);
        Watch();
    }

    long baselineKb = 0, lastKb = 0, peakKb = 0;
    bool tooSlow = false;

private:
    void Watch() {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextReport_) return;
        nextReport_ = now + std::chrono::milliseconds(static_cast<long>(soak_.report * 1000));
        const double t = std::chrono::duration<double>(now - start_).count();
        lastKb = ResidentKb();
        if (t >= 60 && baselineKb == 0) baselineKb = lastKb;
        if (baselineKb) peakKb = std::max(peakKb, lastKb);
        std::fprintf(stderr, "soak: %7.0f s  played %lld samples  mismatches %lld  rss %ld kB\n", t,
                     static_cast<long long>(checker_.Played()),
                     static_cast<long long>(checker_.Mismatches()), lastKb);
    }

    const Options& soak_;
    Checker& checker_;
    std::chrono::steady_clock::time_point start_, nextReport_;
};

bool Number(const char* text, double& v) {
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, v);
    return ec == std::errc() && p == end;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        double v = 0;
        auto value = [&]() { return i + 1 < argc && Number(argv[++i], v); };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--unpaced") {
            o.paced = false;
        } else if (a == "--seconds" && value() && v > 0) {
            o.seconds = v;
        } else if (a == "--rate" && value() && v >= 1000 && v <= 192000) {
            o.rate = static_cast<int>(v);
        } else if (a == "--block" && value() && v >= 32 && v <= 1 << 20) {
            o.block = static_cast<int>(v);
        } else if (a == "--report" && value() && v > 0) {
            o.report = v;
        } else if (a == "--max-growth-kb" && value() && v >= 0) {
            o.maxGrowthKb = static_cast<long>(v);
        } else {
            std::cerr << "nelvora-soak: bad argument " << a << "\n(try nelvora-soak --help)\n";
            return 3;
        }
    }

    setenv("NELVORA_AUDIO", "software", 1);
    waveout::SetSoftwareOptions({.paced = o.paced, .recordPath = {}});
    Checker checker;
    waveout::SetSoftwareWriteObserver(
        [&checker](const waveout::WaveHeader& h) { checker.Block(h); });
    MainThreadQueue::Instance().BindToCurrentThread();

    run::TRunOptions ro;
    ro.play = o.paced; // the paced device as a sound card; unpaced renders as nelvora-run does
    ro.autoStop = false;
    ro.maxSeconds = o.seconds;
    long handedOver = 0;
    run::TRunResult result;
    long baseline, last, peak;
    bool runnerSawTooSlow;
    {
        SoakRunner runner(ro, o, checker);
        result = runner.Run(Script(o.rate, o.block));
        handedOver = static_cast<long>(runner.Engine().SamplesHandedOver());
        baseline = runner.baselineKb;
        runnerSawTooSlow = runner.tooSlow;
        last = ResidentKb();
        peak = std::max(runner.peakKb, last);
    }
    waveout::SetSoftwareWriteObserver(nullptr);

    const std::int64_t played = checker.Played();
    const std::int64_t mismatches = checker.Mismatches();
    bool ok = result == run::TRunResult::Ok;
    if (runnerSawTooSlow) {
        std::printf("soak: FAIL the producer fell behind real time and the device ran dry\n");
        ok = false;
    }
    std::printf("soak: %s, %.0f s at %d Hz, block %d\n", o.paced ? "paced" : "unpaced", o.seconds,
                o.rate, o.block);
    std::printf("soak: handed over %ld samples, played %lld, mismatches %lld\n", handedOver,
                static_cast<long long>(played), static_cast<long long>(mismatches));
    if (mismatches) {
        std::printf("soak: FAIL first mismatch at %s\n", checker.First().c_str());
        ok = false;
    }
    if (played != handedOver) {
        std::printf("soak: FAIL the device played %lld samples of %ld handed over\n",
                    static_cast<long long>(played), handedOver);
        ok = false;
    }
    if (baseline) {
        std::printf("soak: resident size after warm-up %ld kB, peak %ld kB, at the end %ld kB\n",
                    baseline, peak, last);
        if (peak - baseline > o.maxGrowthKb) {
            std::printf("soak: FAIL the resident size grew by %ld kB\n", peak - baseline);
            ok = false;
        }
    } else {
        std::printf("soak: ran less than the one-minute warm-up: memory not judged\n");
    }
    std::printf("soak: %s\n", ok ? "OK" : "FAIL");
    return ok ? 0 : 1;
}
