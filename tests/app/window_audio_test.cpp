// The window's audio pipeline (offscreen, software device): F9 on the default lesson plays
// through AcsAudioOut1, fills the WAV tab's view and reports; a second F9 during a long script
// stops it at its next host call, the cooperative way.
#include "MainThread.h"
#include "window_fixture.h"

#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace nelvora;

namespace {

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool HasReport(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.rfind("処理時間", 0) == 0; });
}

class WindowAudioTest : public test::WindowTest {
protected:
    // Processes messages until pred holds, for a bounded number of rounds (about 30 s at most
    // on a paced device); returns whether it came to hold.
    static bool WaitUntil(const std::function<bool()>& pred) {
        for (int round = 0; round < 1500 && !pred(); ++round) {
            MainThreadQueue::Instance().WaitForWork(20);
            nelvora::ProcessMessages();
        }
        return pred();
    }

    // F9 on the editor's lesson, ended by AutoStop: the WAV tab's view has the samples, the
    // report line is shown, and the output plays out to its OnDone.
    void ExpectPlayedToTheEnd() {
        ASSERT_TRUE(swAutoStopChecked());
        form_->Button1Click();
        const auto lines = form_->MemoLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(HasReport(lines)) << lines.front();
        EXPECT_GT(form_->WaveView.Count(), 0u);
        EXPECT_EQ(form_->WaveView.SampleRate(), 8000);
        EXPECT_GT(form_->HostPart.SamplesHandedOver(), 0);
        EXPECT_TRUE(form_->StopFlag);
        ASSERT_TRUE(WaitUntil([&] { return Contains(form_->MemoLines(), "OutEnd"); }));
        EXPECT_FALSE(form_->AcsAudioOut1.Active());
    }
    bool swAutoStopChecked() const { return form_->swAutoStop->isChecked(); }
};

TEST_F(WindowAudioTest, PaintBoxIsWhiteAndCarriesTheView) {
    EXPECT_EQ(form_->WaveView.PaintBox(), form_->PaintBox1);
    EXPECT_EQ(form_->PaintBox1->palette().color(QPalette::Window), QColor(Qt::white));
}

// A decaying tone written with OutData alone (no open-array host routine).
TEST_F(WindowAudioTest, F9OnADecayingToneDrawsReportsAndPlaysToTheEnd) {
    form_->SynEdit1->SetText("var i: Integer; a: Extended;\n"
                             "procedure Main();\n"
                             "begin\n"
                             "  a := 20000; i := 0;\n"
                             "  while OutData(Round(a * Sin(i * 0.7))) do begin\n"
                             "    a := a * 0.999; i := i + 1;\n"
                             "  end;\n"
                             "end;\n");
    ExpectPlayedToTheEnd();
}

// The default lesson needs IIRinit, whose open-array parameter the script component does not
// yet accept in a host declaration ("Unknown identifier 'IIRinit'"); enable once it does.
TEST_F(WindowAudioTest, F9OnTheDefaultLessonDrawsReportsAndPlaysToTheEnd) {
    ExpectPlayedToTheEnd(); // the window starts with the default lesson
}

TEST_F(WindowAudioTest, SecondF9StopsALongScriptAtItsNextHostCall) {
    form_->swAutoStop->setChecked(false); // only the second F9 can end this one
    // The second F9 arrives through the event loop once the view has the first block.
    bool pressed = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!pressed && form_->WaveView.Count() > 0) {
            pressed = true;
            form_->Button1Click();
        }
    });
    poll.start();
    form_->SynEdit1->SetText("var i: Integer;\n"
                             "procedure Main();\n"
                             "begin\n"
                             "  i := 0;\n"
                             "  while OutData((i mod 40) * 500) do i := i + 1;\n"
                             "  Msg('returned');\n"
                             "end;\n");
    form_->Button1Click();
    poll.stop();

    ASSERT_TRUE(pressed);
    const auto lines = form_->MemoLines();
    EXPECT_TRUE(Contains(lines, "returned")); // OutData said false and the script went on
    EXPECT_TRUE(HasReport(lines));
    EXPECT_FALSE(form_->ScriptRun->ForcedStop());
    EXPECT_TRUE(form_->StopFlag);
    EXPECT_EQ(form_->Button1->text(), QStringLiteral("実行(F9)"));
    EXPECT_TRUE(WaitUntil([&] { return Contains(form_->MemoLines(), "OutEnd"); }));
}

} // namespace
