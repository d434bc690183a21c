#include "headless.h"

#include "MainThread.h"
#include "uHostRegistry.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace nelvora::run {

namespace fs = std::filesystem;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

namespace {

fs::path FindUnitFile(const fs::path& dir, const std::string& unitName) {
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    const std::string want = lower(unitName);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
        const std::string n = lower(e.path().filename().string());
        if (n == want + ".pas" || n == want + ".pas.txt") return e.path();
    }
    return dir / unitName;
}

bool ReadFile(const fs::path& p, std::string& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

} // namespace

THeadlessRunner::THeadlessRunner(const TRunOptions& options, std::ostream& out)
    : options_(options), out_(out), engine_(script_, run_, &host_, [this](ps::TPSScript& s) {
          host::RegisterHostRoutines(s, host_);
      }) {
    position_[0] = static_cast<int>(options.vr1 * 100 + 0.5);
    position_[1] = static_cast<int>(options.vr2 * 100 + 0.5);
    stream_.SetName("SynthInput");
    output_.SetInput(&stream_);
    output_.SetBufferSize(16384);
    if (!options.play) {
        // Rendering on the silent device: no pause between output steps, so the output keeps up
        // with whatever the script computes.
        output_.SetDriver("Wavemapper");
        output_.SetDelay(-1);
    }
    output_.OnDone = [this](TAcsComponent*) { Msg("OutEnd"); };
    host::SetActiveHost(&host_);
    run_.SetEngine(&engine_);
    engine_.ProcessMessages = [this] { ProcessMessages(); };

    script_.UsePreProcessor = options.preprocess;
    script_.MainFileName = options.fileName;
    for (const auto& d : options.defines)
        script_.Defines.Add(d);
    // An include is looked for beside the file that includes it, a unit of `uses` (asked for
    // by its upper-cased name, with no origin) beside the script as NAME.pas or NAME.pas.txt
    // in any letter case.
    script_.OnNeedFile = [this](ps::TPSScript&, const std::string& origin, std::string& fileName,
                                std::string& text) {
        fs::path p(fileName);
        if (p.is_relative()) {
            const std::string& from = origin.empty() ? options_.fileName : origin;
            p = fs::path(from).parent_path() / p;
        }
        if (origin.empty() && !fs::exists(p)) p = FindUnitFile(p.parent_path(), fileName);
        if (!ReadFile(p, text)) return false;
        fileName = p.lexically_normal().string();
        return true;
    };
}

THeadlessRunner::~THeadlessRunner() {
    host::SetActiveHost(nullptr);
    output_.OnDone = nullptr;
    output_.SetInput(nullptr);
}

std::string THeadlessRunner::EditorText() const {
    std::string t;
    for (const auto& l : lines_)
        t += l + "\n";
    return t;
}

void THeadlessRunner::Msg(const std::string& text) {
    out_ << text << '\n';
    out_.flush();
}

void THeadlessRunner::SetTrackBarPosition(int slider, int position) {
    position_[slider == 2 ? 1 : 0] = std::clamp(position, 0, 100);
}

void THeadlessRunner::CheckMaxSeconds() {
    // A second F9 once enough audio has been handed over.
    if (options_.maxSeconds && !run_.StopFlag && host_.SecondsHandedOver() >= *options_.maxSeconds)
        run_.Button1Click();
}

void THeadlessRunner::ProcessMessages() {
    THostWindow::ProcessMessages();
    CheckMaxSeconds();
}

void THeadlessRunner::WaitForMessages(int ms) {
    THostWindow::WaitForMessages(ms);
    CheckMaxSeconds();
}

TRunResult THeadlessRunner::Run(const std::string& lessonText) {
    lines_ = SplitLines(lessonText);
    const bool refused = host::TRunController::FindEndLine(lines_).has_value();
    run_.Button1Click();
    // Let the output play out what the run handed over; OnDone writes "OutEnd". Stop waits for
    // the output thread while serving its calls, so OnDone has run when it returns.
    while (output_.Active()) {
        MainThreadQueue::Instance().WaitForWork(20);
        THostWindow::ProcessMessages();
    }
    output_.Stop();
    THostWindow::ProcessMessages();
    if (refused || !engine_.Compiled()) return TRunResult::Refused;
    if (engine_.RuntimeError()) return TRunResult::RuntimeError;
    return TRunResult::Ok;
}

} // namespace nelvora::run
