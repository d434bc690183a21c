// The window and its files, headless: start-up where the program's folder (or every folder)
// cannot be written, a failed 一時Save, lesson links found from any current folder, and message
// lines that lead to their position in the editor.
#include "IniFiles.h"
#include "QtConvert.h"
#include "window_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QTest>
#include <QTextBlock>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace nelvora;
using nelvora::qt::ToStdString;

namespace {

std::string Slurp(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class WindowFilesTest : public test::ProgramFolderTest {
protected:
    fs::path Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The program "installed" where nobody may create a file, even root: /proc.
    void InstallReadOnly() { SetProgramPath("/proc/nelvora"); }
};

TEST_F(WindowFilesTest, AReadOnlyProgramFolderKeepsTheColourFilesInTheConfigurationFolder) {
    ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").string());
    InstallReadOnly();
    OpenWindow(); // an error dialog would fail the test
    const fs::path w = dir_ / "config/nelvora/nelvora_PasColorW.txt";
    const fs::path b = dir_ / "config/nelvora/nelvora_PasColorB.txt";
    ASSERT_TRUE(fs::exists(w));
    ASSERT_TRUE(fs::exists(b));
    // They are read from there, and an edited file wins over the built-in scheme.
    {
        TIniFile ini(b.string());
        ini.WriteString("Comment", "Foreground", "$00ABCDEF");
        ini.UpdateFile();
    }
    const std::string black = Slurp(b);
    form_->MenuColorChgClick();
    EXPECT_EQ(form_->SynPasSyn1->CommentAttri().Foreground, 0x00ABCDEF);
    // A second start leaves the edited file as it is.
    form_.reset();
    OpenWindow();
    EXPECT_EQ(Slurp(b), black);
}

TEST_F(WindowFilesTest, StartUpWhereNothingCanBeWrittenReportsAndGoesOnWithTheBuiltInColours) {
    ScopedEnv config("XDG_CONFIG_HOME", "/proc/nelvora-config");
    InstallReadOnly();
    std::vector<std::string> reported;
    qt::TApplication::SetExceptionHandler(
        [&](const QString& m) { reported.push_back(ToStdString(m)); });
    OpenWindow();
    test::ErrorDialogsFailTests().SetUp();
    ASSERT_EQ(reported.size(), 1u); // one report for both files
    EXPECT_NE(reported[0].find("nelvora_PasColorW.txt"), std::string::npos) << reported[0];
    EXPECT_NE(reported[0].find("nelvora_PasColorB.txt"), std::string::npos) << reported[0];
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->SynEdit1->Lines().size(), 32u);
    EXPECT_EQ(form_->SynPasSyn1->CommentAttri().Foreground, clGreen);
    form_->MenuColorChgClick(); // no colour file: only the background changes
    EXPECT_EQ(form_->SynEdit1->Color(), clBlack);
    EXPECT_EQ(form_->SynPasSyn1->CommentAttri().Foreground, clGreen);
}

TEST_F(WindowFilesTest, AFailedSaveKeepsTheLessonAndTheEditorAndSaysWhy) {
    OpenWindow();
    const std::string old = "// my lesson\nprocedure Main();\nbegin\nend;\n";
    const fs::path lesson = Write(dir_ / "lesson.pas.txt", old);
    form_->LoadScriptFile(lesson.string());
    form_->SynEdit1->SetCaretXY({3, 6});
    form_->SynEdit1->insert(QString(200, QLatin1Char('x')));
    const std::string edited = form_->SynEdit1->Text();
    {
        // A full disk, as a file size limit gives it: writes past 32 bytes fail.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = 32;
        auto* handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        form_->MenuItem1Click();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    EXPECT_EQ(Slurp(lesson), old);
    EXPECT_EQ(form_->SynEdit1->Text(), edited);
    bool savedMark = true;
    EXPECT_TRUE(form_->SynEdit1->RowChanged(3, &savedMark));
    EXPECT_FALSE(savedMark);
    EXPECT_EQ(form_->MemoLines().back().rfind(
                  "一時Save失敗: Unable to write file \"" + lesson.string() + "\"", 0),
              0u)
        << form_->MemoLines().back();
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabS1);

    // A folder where no file can be made.
    form_->LoadedFile = "/proc/lesson.pas.txt";
    form_->MenuItem1Click();
    EXPECT_EQ(form_->MemoLines().back().rfind("一時Save失敗: Unable to create file", 0), 0u);

    form_->LoadedFile = lesson.string();
    form_->MenuItem1Click();
    EXPECT_EQ(Slurp(lesson), edited);
}

TEST_F(WindowFilesTest, LessonLinksAreFoundFromAnotherCurrentFolder) {
    const fs::path first = Write(dir_ / "教材/★2次IIRによるサイン波.pas.txt", "// sine\n");
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path cwd = fs::current_path();
    fs::current_path(elsewhere);
    OpenWindow();
    form_->StartupLoad({});
    // The demonstration lesson's link, F4 included.
    EXPECT_TRUE(form_->BtnNext->isEnabled());
    EXPECT_EQ(form_->NextFile, first.string());
    form_->BtnNextClick();
    EXPECT_EQ(form_->SynEdit1->Lines(), (std::vector<std::string>{"// sine"}));
    // A lesson in a third folder whose link names a lesson of the program's lesson folder.
    Write(dir_ / "教材/two.pas.txt", "// two\n");
    const fs::path other = Write(dir_ / "other/one.pas.txt", "//次:two\n");
    form_->LoadScriptFile(other.string());
    EXPECT_EQ(form_->NextFile, (dir_ / "教材/two.pas.txt").string());
    fs::current_path(cwd);
}

TEST_F(WindowFilesTest, AMessageLineWithAPositionLeadsThere) {
    OpenWindow();
    form_->ClearMessages();
    form_->Msg("[Error] (9:7): Unknown identifier 'x'");
    form_->Msg("OutEnd");
    form_->Msg("[Hint] (5:2): Variable 'W' never used");
    form_->Msg("[Warning] unit(3:1): in another file");
    QCoreApplication::processEvents();
    auto clickLine = [&](int line) {
        const QTextBlock block = form_->Memo1->document()->findBlockByNumber(line);
        QTextCursor c(block);
        const QPoint p = form_->Memo1->cursorRect(c).center() + QPoint(20, 0);
        QTest::mouseClick(form_->Memo1->viewport(), Qt::LeftButton, {}, p);
    };
    clickLine(0);
    EXPECT_EQ(form_->SynEdit1->CaretXY(), (qt::TRowColumn{9, 7}));
    EXPECT_EQ(QApplication::focusWidget(), form_->SynEdit1);
    clickLine(1); // no position: nothing moves
    EXPECT_EQ(form_->SynEdit1->CaretXY(), (qt::TRowColumn{9, 7}));
    clickLine(3); // a position in another file
    EXPECT_EQ(form_->SynEdit1->CaretXY(), (qt::TRowColumn{9, 7}));
    // Enter on a line does the same.
    form_->Memo1->setFocus();
    QTextCursor c(form_->Memo1->document()->findBlockByNumber(2));
    form_->Memo1->setTextCursor(c);
    QTest::keyClick(form_->Memo1, Qt::Key_Return);
    EXPECT_EQ(form_->SynEdit1->CaretXY(), (qt::TRowColumn{5, 2}));

    struct Case {
        const char* line;
        bool link;
        qt::TRowColumn at;
    };
    for (const Case& c :
         {Case{"[Error] (16:1):end.は消去して下さい", true, {16, 1}},
          Case{"[Hint] (12:30): x", true, {12, 30}}, Case{"[Error] (0:1): x", false, {}},
          Case{"[Error] (3:): x", false, {}}, Case{"[Fatal] (3:1): x", false, {}},
          Case{" [Error] (3:1): x", false, {}}}) {
        qt::TRowColumn at{};
        EXPECT_EQ(TForm1::MessagePosition(c.line, at), c.link) << c.line;
        if (c.link) {
            EXPECT_EQ(at, c.at) << c.line;
        }
    }
}

} // namespace
