// F9 in the window (offscreen): compile, run and report into the MSG tab, the runtime-error line
// with its bookmark, and a runaway script stopped by a second F9 while the window stays usable.
#include "QtConvert.h"
#include "window_fixture.h"

#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

using namespace nelvora;

namespace {

class RunWindowTest : public test::WindowTest {
protected:
    std::vector<std::string> Run(const std::string& lesson) {
        form_->SynEdit1->SetText(lesson);
        form_->Button1Click();
        return form_->MemoLines();
    }
};

TEST_F(RunWindowTest, F9ShowsMsgLinesAndTheReportInTheMsgTab) {
    form_->PageControl1->setCurrentWidget(form_->TabSheet2);
    const auto lines = Run("procedure Main();\nbegin\n  Msg('hello');\nend;\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "hello");
    EXPECT_EQ(lines[1].rfind("処理時間", 0), 0u) << lines[1];
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabS1);
    EXPECT_EQ(qt::ToStdString(form_->Button1->text()), "実行(F9)");
}

TEST_F(RunWindowTest, RuntimeErrorLineSetsBookmarkZero) {
    const auto lines = Run("procedure Main();\nvar a, b: Integer;\nbegin\n  b := 0;\n"
                           "  a := 1 div b;\nend;\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[Error] (5:3): Runtime error: divide by Zero");
    int column = 0, row = 0;
    ASSERT_TRUE(form_->SynEdit1->GetBookmark(0, column, row));
    EXPECT_EQ(row, 5);
    EXPECT_EQ(column, 3);
}

TEST_F(RunWindowTest, SecondF9StopsAnEndlessLoopWithinAboutASecond) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point pressed{};
    bool timerRan = false;
    // The second F9 arrives through the window's event loop while the script runs.
    QTimer::singleShot(100, form_.get(), [&] {
        timerRan = true;
        pressed = Clock::now();
        form_->Button1Click();
    });
    const auto lines = Run("procedure Main();\nbegin\n  while True do ;\nend;\n");
    const auto after = Clock::now() - pressed;
    ASSERT_TRUE(timerRan);
    EXPECT_LT(after, std::chrono::milliseconds(2000));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("処理時間", 0), 0u);
    EXPECT_TRUE(form_->StopFlag);
    EXPECT_EQ(qt::ToStdString(form_->Button1->text()), "実行(F9)");
}

} // namespace
