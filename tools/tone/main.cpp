// nelvora-tone: plays a short sine tone through the same pipeline a lesson uses (synth input
// stream -> output component -> wave-out driver), on the default device or a chosen one.
//
//   nelvora-tone [--list] [--device N] [--freq HZ] [--seconds S] [--rate HZ] [--wav FILE]

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "MainThread.h"
#include "WaveOut.h"
#include "acs_audio.h"
#include "acs_stdaudio.h"
#include "uAcsSynthInput.h"

using namespace nelvora;

namespace {

// Generates one sine tone, writes it as a single block into a mono synth stream and runs an output
// component that has this stream as its input. The main thread then serves its queue until OnDone
// sets a flag. Success is judged at the end by comparing the time the output reports with the time
// asked for. A missing device, a playback or recording error and a tone cut short give status 1,
// bad arguments give 2.
struct Options {
    bool list = false;
    int device = 0;
    double freq = 880.0;
    double seconds = 1.0;
    int rate = 44100;
    std::string wav;
};

// A null why, as --help passes, prints the usage text alone; the status is 2 in that case too.
int Usage(const char* why) {
    if (why) std::fprintf(stderr, "nelvora-tone: %s\n", why);
    std::fprintf(stderr, "usage: nelvora-tone [--list] [--device N] [--freq HZ] [--seconds S] "
                         "[--rate HZ] [--wav FILE]\n"
                         "  NELVORA_AUDIO=software uses the silent software device (with --wav "
                         "it records what it plays)\n");
    return 2;
}

// T follows the option's field, so the type sets what is accepted: for the int rate "44100.5"
// stops at the point and is refused, while the double freq takes it. A number too large for T
// fails through ec.
template <typename T> bool Parse(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && p == end;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--list") {
            o.list = true;
        } else if (a == "--device") {
            if (!(v = next()) || !Parse(v, o.device)) return Usage("--device needs a number");
        } else if (a == "--freq") {
            if (!(v = next()) || !Parse(v, o.freq) || o.freq <= 0) return Usage("bad --freq");
        } else if (a == "--seconds") {
            if (!(v = next()) || !Parse(v, o.seconds) || o.seconds <= 0 || o.seconds > 60)
                return Usage("--seconds must lie in (0, 60]");
        } else if (a == "--rate") {
            if (!(v = next()) || !Parse(v, o.rate) || o.rate < 1000 || o.rate > 192000)
                return Usage("--rate must lie in 1000..192000");
        } else if (a == "--wav") {
            if (!(v = next())) return Usage("--wav needs a file name");
            o.wav = v;
        } else if (a == "--help" || a == "-h") {
            return Usage(nullptr);
        } else {
            return Usage(("unknown option " + std::string(a)).c_str());
        }
    }

    MainThreadQueue::Instance().BindToCurrentThread();
    const bool software = waveout::SystemServiceIsSoftware();
    // Paced, so recording a two-second tone takes about two seconds. Set before the output picks
    // its driver.
    if (!o.wav.empty()) waveout::SetSoftwareOptions({.paced = true, .recordPath = o.wav});

    TAcsAudioOut out;
    out.SetDriver("Wavemapper");
    if (!out.Driver()) {
        std::fprintf(stderr, "nelvora-tone: no output device\n");
        return 1;
    }
    std::printf("%s service, %d device(s):\n", software ? "software" : "ALSA", out.DeviceCount());
    for (int d = 0; d < out.DeviceCount(); ++d) {
        TAcsDeviceInfo info;
        out.DeviceInfo(d, info);
        std::printf("  %d: %s\n", d, info.DeviceName.c_str());
    }
    if (o.list) return 0;
    // Only a warning: the tone still plays on the real device, without a recording.
    if (!o.wav.empty() && !software)
        std::fprintf(stderr, "nelvora-tone: --wav records only on the software device "
                             "(NELVORA_AUDIO=software)\n");
    try {
        // Parsing checks only that the device is an integer; a number SetDevice rejects with
        // EAcsException ends the program here.
        out.SetDevice(o.device);
    } catch (const EAcsException& e) {
        std::fprintf(stderr, "nelvora-tone: %s\n", e.what());
        return 1;
    }

    // The whole tone is one block, with short fades so that it starts and ends without a click.
    const int n = static_cast<int>(o.seconds * o.rate);
    // A fade lasts 10 ms, 441 samples at 44100 Hz. For a very short tone n / 2 caps it so that the
    // two ramps do not overlap: 300 samples get fades of 150. With n = 1 the fade is 0 and neither
    // division below is reached.
    const int fade = std::min(n / 2, o.rate / 100);
    std::vector<std::int16_t> tone(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double gain = 0.3;
        if (i < fade) gain *= static_cast<double>(i) / fade;
        if (n - 1 - i < fade) gain *= static_cast<double>(n - 1 - i) / fade;
        // The gain never exceeds 0.3, so the peak is about 9830 and the cast to 16 bits cannot
        // overflow.
        tone[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::lround(32767 * gain * std::sin(2 * std::numbers::pi * o.freq * i / o.rate)));
    }

    TSynthInputMono stream;
    stream.SetName("SynthInput");
    stream.InSampleRate = o.rate;
    bool done = false;
    std::string failure;
    // The flag is a plain bool without a lock, so OnDone has to be called on this thread, which
    // the loop below gives to the queue.
    out.OnDone = [&](TAcsComponent*) { done = true; };
    out.OnThreadException = [&](TAcsComponent*, const std::exception& e) { failure = e.what(); };
    out.SetInput(&stream);
    out.SetDelay(-1);
    // The stream is begun and holds the whole tone before Run, so the output never has to wait for
    // a producer.
    stream.BeginStream();
    stream.WriteSamples16(tone);
    std::printf("playing %.0f Hz for %.2f s at %d Hz on device %d\n", o.freq, o.seconds, o.rate,
                o.device);
    out.Run();
    auto& queue = MainThreadQueue::Instance();
    while (!done) {
        // Pending work runs before the wait, so anything queued during Run is handled at once, and
        // done is tested again after each round.
        queue.RunPending();
        queue.WaitForWork(10);
    }
    // FinishRecording is called in every case, but its error is kept only if playback has not
    // already failed, so the first cause is the one reported.
    if (std::string error = waveout::FinishRecording(); !error.empty() && failure.empty())
        failure = std::move(error);
    if (!failure.empty()) {
        std::fprintf(stderr, "nelvora-tone: %s\n", failure.c_str());
        return 1;
    }
    const double played = out.TimeElapsed();
    std::printf("played %.3f s\n", played);
    // The microsecond of tolerance absorbs floating-point rounding in the comparison.
    if (played + 1e-6 < o.seconds) {
        std::fprintf(stderr, "nelvora-tone: the device did not play the tone (%s)\n",
                     waveout::SystemService().LastError().c_str());
        return 1;
    }
    return 0;
}
