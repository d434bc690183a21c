// nelvora-run: runs a lesson exactly as F9 in the window would, without a window.
//
// Standard output receives exactly the lines the message pane would, in order. Exit status:
// 0 ran without a runtime error; 1 refused (a line "end."), failed to compile or to load;
// 2 ended with a runtime error; 3 usage or file error (message on standard error).

#include "MainThread.h"
#include "WaveOut.h"
#include "headless.h"
#include "nelvora_version.h"
#include "uPSDisasm.h"
#include "uRunController.h"
#include "uSpectrum.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

using namespace nelvora;

namespace {

// Reads the command line into a TRunOptions, loads the lesson from a file or standard input, then
// either lists the compiled script or runs it through one THeadlessRunner. The software device
// options and the main thread binding are set before that runner, which owns the output, is built.
// After a run the recording is finished first, then the spectrum and filter files are written from
// what the runner still holds. These steps follow a failed run too, and a file error in them
// replaces the run's own status.
constexpr const char* kHelp =
    "usage: nelvora-run [options] SCRIPT\n"
    "Runs a lesson script as F9 in the Nelvora window would and prints what the message pane\n"
    "would show, one line per message. SCRIPT may be - for standard input.\n"
    "\n"
    "options:\n"
    "  --wav FILE        write every sample handed to the output to a 16-bit mono WAV file\n"
    "                    at the run's sample rate (silent device only)\n"
    "  --play            play on the default sound device in real time; without it the\n"
    "                    silent device renders as fast as the script computes\n"
    "  --no-autostop     run with AutoStop unchecked\n"
    "  --vr1 X, --vr2 X  set the sliders VR1 and VR2 (0 to 1; default 1)\n"
    "  --max-seconds S   request a stop, as a second F9 would, once S seconds of audio have\n"
    "                    been handed over\n"
    "  --spectrum FILE   write the magnitude spectrum of the take (its first ten seconds, one\n"
    "                    Hann window) as CSV: frequency_hz,level_db (dB re full scale)\n"
    "  --filters FILE    write each filter set up with IIRinit as CSV: its line and variable,\n"
    "                    final coefficients, poles, zeros, response peak and response in dB\n"
    "  --disasm          print the compiled script instead of running it\n"
    "  --preprocess      run the preprocessor ({$IFDEF}, {$I file}); includes are looked for\n"
    "                    beside the including file\n"
    "  --define NAME     define a conditional symbol for the preprocessor (repeatable)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "exit status: 0 ran without a runtime error; 1 refused, failed to compile or to load;\n"
    "2 ended with a runtime error; 3 usage or file error\n";

// The 3 lies outside TRunResult's 0 to 2, so a calling script can tell a bad command line from a
// lesson that failed.
int UsageError(const std::string& why) {
    std::cerr << "nelvora-run: " << why << "\n(try nelvora-run --help)\n";
    return 3;
}

// A file that cannot be read or written: the same status as a usage error, without the pointer
// to --help, which has nothing to say about it.
int FileError(const std::string& why) {
    std::cerr << "nelvora-run: " << why << "\n";
    return 3;
}

// The whole text must be a number: "0.5x" stops at the x, so p differs from end and it is refused.
// An empty text fails through ec. The decimal sign is a point in any locale.
bool ParseNumber(const char* text, double& value) {
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && p == end;
}

// Closing before the test flushes the buffer, so a disk that fills up only at the flush still
// counts as a failure. A failed open also leaves the stream false. An existing file is replaced.
bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    return static_cast<bool>(f);
}

int Disassemble(run::THeadlessRunner& runner, const std::string& lesson) {
    // The same text, registrations and compile as a run; only the listing differs.
    std::vector<std::string> lines = run::SplitLines(lesson);
    // An end line stops the listing before anything is compiled, with the same status as a refused
    // run.
    if (auto row = host::TRunController::FindEndLine(lines)) {
        std::cout << host::TRunController::EndLineMessage(*row) << '\n';
        return 1;
    }
    // Each line gets one LF whatever break it had, so "a", CR LF, "b" becomes "a", LF, "b", LF,
    // with a break after the last line too.
    std::string editorText;
    for (const auto& l : lines)
        editorText += l + "\n";
    auto& s = runner.Script();
    // The result is kept rather than returned at once, so that the compiler's messages are printed
    // in either case, ahead of the listing.
    const bool ok = runner.Engine().Compile(host::TRunController::ScriptText(editorText));
    for (const auto& m : s.CompilerMessageTexts())
        std::cout << m << '\n';
    std::string data;
    // Without compiled data there is nothing to list; otherwise the status follows ok, not the
    // fact that a listing was printed.
    if (!s.Comp().GetOutput(data)) return 1;
    std::cout << DisassembleScript(data);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    run::TRunOptions o;
    bool disasm = false;
    std::string script, spectrumCsv, filtersCsv;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Steps i past the value, so the loop does not read it again as an option. Gives null when
        // the command line ends there. A value may begin with a dash.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        // Arguments take effect from left to right: --help ahead of a bad option prints the help
        // and returns 0, behind it the error comes first.
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--version") {
            std::cout << "nelvora-run " << kVersion << '\n' << kLicenceNotice;
            return 0;
        } else if (a == "--wav") {
            if (!(v = value())) return UsageError("--wav needs a file name");
            o.wav = v;
        } else if (a == "--play") {
            o.play = true;
        } else if (a == "--no-autostop") {
            o.autoStop = false;
        } else if (a == "--vr1" || a == "--vr2") {
            double x = 0;
            // The order matters: v is assigned and tested for null before ParseNumber reads it,
            // and x is compared only once it has been parsed.
            if (!(v = value()) || !ParseNumber(v, x) || x < 0 || x > 1)
                return UsageError(std::string(a) + " needs a number from 0 to 1");
            (a == "--vr1" ? o.vr1 : o.vr2) = x;
        } else if (a == "--max-seconds") {
            double x = 0;
            if (!(v = value()) || !ParseNumber(v, x) || x < 0)
                return UsageError("--max-seconds needs a number of seconds");
            // Zero is accepted and differs from leaving the option out, which keeps the optional
            // empty and sets no limit.
            o.maxSeconds = x;
        } else if (a == "--spectrum" || a == "--filters") {
            if (!(v = value())) return UsageError(std::string(a) + " needs a file name");
            (a == "--spectrum" ? spectrumCsv : filtersCsv) = v;
        } else if (a == "--disasm") {
            disasm = true;
        } else if (a == "--preprocess") {
            o.preprocess = true;
        } else if (a == "--define") {
            if (!(v = value()) || !*v) return UsageError("--define needs a name");
            o.defines.emplace_back(v);
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + std::string(a));
        } else if (!script.empty()) {
            return UsageError("only one SCRIPT may be given");
        } else {
            // A lone - arrives here as well, because the option test above wants more than one
            // character. An empty argument leaves script empty and ends in the "no SCRIPT" error.
            script = std::string(a);
        }
    }
    if (script.empty()) return UsageError("no SCRIPT given");
    // Tested after the loop, so the two options conflict in whichever order they were given.
    if (o.play && !o.wav.empty()) return UsageError("--wav records the silent device; drop --play");

    std::string lesson;
    if (script == "-") {
        lesson.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        // Binary mode hands over the line breaks unchanged; SplitLines accepts all three kinds.
        std::ifstream f(script, std::ios::binary);
        if (!f) return FileError("cannot read " + script);
        lesson.assign(std::istreambuf_iterator<char>(f), {});
        if (f.bad()) return FileError("cannot read " + script);
        // Set only for a real file; for standard input the name stays empty, as TRunOptions
        // expects.
        o.fileName = script;
    }

    // The silent device by default; --play uses the real one. The silent device renders
    // unpaced, as fast as the script computes: the output waits for a script that is still at
    // work instead of running dry, so every sample reaches the device (and --wav).
    if (!o.play) {
        // The last argument, 1, overrides a NELVORA_AUDIO already set in the environment. With
        // --play the variable is left as the user has it.
        setenv("NELVORA_AUDIO", "software", 1);
        waveout::SetSoftwareOptions({.paced = false, .recordPath = o.wav});
    }
    MainThreadQueue::Instance().BindToCurrentThread();

    // Lives until main returns, since the take, the filters and the lesson lines are read from it
    // after the run.
    run::THeadlessRunner runner(o, std::cout);
    // Leaves before the export steps, so --spectrum and --filters write nothing together with
    // --disasm.
    if (disasm) return Disassemble(runner, lesson);
    const run::TRunResult r = runner.Run(lesson);
    if (!o.wav.empty()) {
        if (const std::string error = waveout::FinishRecording(); !error.empty())
            return FileError(error);
    }
    // One rate serves both exports: the spectrum's frequency axis and the filters' response must
    // refer to the same sampling.
    const double rate = runner.Take().SampleRate();
    if (!spectrumCsv.empty()) {
        const TSpectrum spectrum = WholeTakeSpectrum(runner.Take().Samples(), rate);
        if (!spectrum.error.empty())
            return FileError("cannot compute the spectrum: " + spectrum.error);
        if (!WriteText(spectrumCsv, SpectrumCsv(spectrum)))
            return FileError("cannot write " + spectrumCsv);
    }
    // The empty path is tested first, so nothing is computed or opened unless --filters was given.
    if (!filtersCsv.empty() &&
        !WriteText(filtersCsv, runner.Host().Filters.Csv(runner.Lines(), rate)))
        return FileError("cannot write " + filtersCsv);
    // The enum's values are the exit status itself, so renumbering TRunResult would change what
    // callers of the program see.
    return static_cast<int>(r);
}
