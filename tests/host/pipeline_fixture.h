#pragma once
// The output functions on the real pipeline, as the window has it: the audio output with the
// wave-out driver on the software device, the synth input stream, the view history and the host
// part, with a message loop the tests turn by hand.

#include "host_fakes.h"

#include "MainThread.h"
#include "acs_audio.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace nelvora::host::testing {

struct PipelineRig {
    PipelineRig() {
        setenv("NELVORA_AUDIO", "software", 1);
        MainThreadQueue::Instance().BindToCurrentThread();
        window.realMessageLoop = true;
        stream.SetName("SynthInput");
        out.SetDriver("Wavemapper");
        out.SetInput(&stream);
        out.OnDone = [this](TAcsComponent*) { window.Msg("OutEnd"); };
    }
    ~PipelineRig() {
        out.Stop();
        out.SetInput(nullptr);
    }
    // Processes messages until pred holds or the time is up.
    bool ServeUntil(const std::function<bool()>& pred, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            window.THostWindow::ProcessMessages();
            window.THostWindow::WaitForMessages(5);
        }
        return true;
    }
    bool OutEnded() {
        return std::find(window.messages.begin(), window.messages.end(), "OutEnd") !=
               window.messages.end();
    }
    // What Button1Click does before the script runs.
    void Start() {
        host.PrepareRun();
        run.StopFlag = false;
        run.OverRangeCount = 0;
    }

    FakeRunView runView;
    TRunController run{runView};
    FakeWindow window;
    TSynthInputMono stream;
    TAcsAudioOut out;
    TWavDispHistory view;
    THostOutput host{stream, out, view, window, run};
};

} // namespace nelvora::host::testing
