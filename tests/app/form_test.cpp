// The main window, headless: components, program start, messages, the end-line check through F9,
// lessons and the appearance commands.
#include "FileUtil.h"
#include "IniFiles.h"
#include "QtConvert.h"
#include "uDropFileSelDlg.h"
#include "window_fixture.h"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace nelvora;
using nelvora::qt::ToStdString;

namespace {

// Reads the file in binary, so the comparisons see its line ends byte for byte. A file that cannot
// be opened gives an empty string, just like an empty file, so check that it exists first where
// the difference matters.
std::string Slurp(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
}

// Each test starts the program with StartupLoad, as from the command line.
class FormTest : public test::ProgramFolderTest {
protected:
    // The dialog belongs to this fixture and not to its base, so it is destroyed here, before the
    // base class takes down what the dialog was opened beside.
    void TearDown() override {
        dialog_.reset();
        ProgramFolderTest::TearDown();
    }
    // Form and dialog must both exist before StartupLoad, which may fill and show the dialog.
    // Files that the start-up is meant to find have to be written before this call.
    void Start(const std::vector<std::string>& params = {}) {
        form_ = std::make_unique<TForm1>();
        dialog_ = std::make_unique<TFDropFileSelDlg>();
        form_->show();
        form_->StartupLoad(params);
        QCoreApplication::processEvents();
    }
    // Takes a path relative to the test's folder and creates the folders in between. The stream is
    // a temporary, closed at the end of its statement, so the file is complete when the path is
    // returned. Binary mode keeps "\n" as one byte.
    fs::path Write(const fs::path& rel, const std::string& text) {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // The pixel point in the middle of character `column` (1-based) of `row` of the editor.
    QPoint PointOf(int row, int column) {
        auto* ed = form_->SynEdit1;
        // Scintilla counts lines and columns from 0 and its positions are byte offsets.
        // SCI_FINDCOLUMN counts a multi-byte character as one column, which the Japanese text of
        // the lesson needs.
        const long pos = ed->SendScintilla(QsciScintillaBase::SCI_FINDCOLUMN, row - 1, column - 1);
        ed->SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
        // The point messages below answer relative to the visible part of the text, so the row has
        // to be scrolled into view before they are asked.
        ed->ensureLineVisible(row - 1);
        QCoreApplication::processEvents();
        const int x = static_cast<int>(
            ed->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos));
        const int y = static_cast<int>(
            ed->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
        // Moves a few pixels inwards from the character's top left corner, so that the point does
        // not fall on the border to its neighbour.
        return QPoint(x + 2, y + 3);
    }
    std::string Memo() const { return ToStdString(form_->Memo1->toPlainText()); }

    std::unique_ptr<TFDropFileSelDlg> dialog_;
};

TEST_F(FormTest, FirstStartInAnEmptyFolder) {
    Start();
    // Both colour files: the form's scheme for white, the same made readable on black.
    const fs::path w = dir_ / "nelvora_PasColorW.txt", b = dir_ / "nelvora_PasColorB.txt";
    ASSERT_TRUE(fs::exists(w));
    ASSERT_TRUE(fs::exists(b));
    EXPECT_NE(Slurp(w), Slurp(b));
    TIniFile ini(w.string()), black(b.string());
    // Both files must have the same sections in the same order; the checks below then compare them
    // attribute by attribute.
    EXPECT_EQ(black.ReadSections(), ini.ReadSections());
    EXPECT_EQ(ini.ReadString("Reserved_Word", "Foreground", ""), "clNavy");
    EXPECT_EQ(ini.ReadString("Number", "Foreground", ""), "clPurple");
    for (const char* attribute : {"Comment", "Directive", "Reserved_Word", "Number", "String"}) {
        // Light enough to read on black: a luma above half of white.
        const TColor c = StringToColor(black.ReadString(attribute, "Foreground", ""));
        // A TColor keeps red in its lowest byte and blue in its third. The white scheme's clNavy,
        // $800000, gives r=0, g=0, bl=128 and a luma of about 15, far below the limit, so the
        // black file cannot simply repeat it.
        const int r = c & 0xFF, g = (c >> 8) & 0xFF, bl = (c >> 16) & 0xFF;
        EXPECT_GT(0.299 * r + 0.587 * g + 0.114 * bl, 128) << attribute;
        EXPECT_EQ(black.ReadString(attribute, "Style", ""), ini.ReadString(attribute, "Style", ""));
    }
    // One section for each attribute of the highlighter. This is an ASSERT because the checks
    // after it rely on complete files.
    ASSERT_EQ(static_cast<int>(ini.ReadSections().size()), form_->SynPasSyn1->AttrCount());
    EXPECT_EQ(ini.ReadSection("Comment"),
              (std::vector<std::string>{"Background", "Foreground", "Style", "StyleMask"}));
    EXPECT_EQ(ini.ReadString("Comment", "Style", ""), "1"); // bold, no mask
    EXPECT_EQ(ini.ReadString("Comment", "StyleMask", ""), "0");
    EXPECT_EQ(ini.ReadString("Space", "Background", ""), "clNone");

    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Nelvora 実行で音が鳴ります"));
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabSheet2);
    // The script's last line links to a lesson, but the empty folder holds no such file, so there
    // is nothing to go on to.
    EXPECT_FALSE(form_->BtnNext->isEnabled());
    EXPECT_FALSE(form_->MenNext->isEnabled());
    EXPECT_TRUE(form_->swAutoStop->isChecked());
    EXPECT_TRUE(form_->StopFlag);
    EXPECT_EQ(form_->Button1->text(), QStringLiteral("実行(F9)"));
    EXPECT_EQ(form_->TrackBar1->value(), 100);
    EXPECT_EQ(form_->TrackBar2->maximum(), 100);
    EXPECT_EQ(form_->MemoLines(),
              (std::vector<std::string>{"エラーメッセージなどが表示されます", ""}));
    EXPECT_FALSE(dialog_->isVisible());

    // Without a start script in the folder the editor holds the built-in lesson. The indexes count
    // from 0, so lines[13] is row 14 in the editor.
    const auto lines = form_->SynEdit1->Lines();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "//　下に説明文があります。スクロールして見て下さい");
    EXPECT_EQ(lines[1], "const f=880.0;//\"f\"が鳴らす周波数");
    EXPECT_EQ(lines[3], "var d: record  xs,ys:Integer;  y,b,x,a:array of  Extended;end;");
    EXPECT_EQ(lines[13], "  while IIRout(d.xs,0) do;");
    EXPECT_EQ(lines[15], "{");
    EXPECT_EQ(lines[30], "}");
    EXPECT_EQ(lines[31], "//次:★2次IIRによるサイン波");
    EXPECT_EQ(form_->SynEdit1->Highlighter(), form_->SynPasSyn1);
}

// Caption and shortcut are joined by a bar, so one comparison covers the texts, the keys and the
// order. An item without a shortcut ends in the bar.
TEST_F(FormTest, ContextMenuItemsInOrder) {
    Start();
    std::vector<std::string> items;
    for (QAction* a : form_->PopupMenu1->actions())
        items.push_back(ToStdString(a->text()) + "|" + ToStdString(a->shortcut().toString()));
    EXPECT_EQ(items,
              (std::vector<std::string>{"OutDevice|", "OutDrivers|", "MenMode|", "次の教材|F4",
                                        "一時Save|Ctrl+S", "PascalRun/stop|F9", "表示|"}));
    std::vector<std::string> disp;
    for (QAction* a : form_->MenuIDisp->actions())
        disp.push_back(ToStdString(a->text()));
    EXPECT_EQ(disp, (std::vector<std::string>{"表示色反転", "FontSize++", "FontSize--"}));
}

TEST_F(FormTest, MsgShowsTheMessagePaneButTheReportDoesNot) {
    Start();
    form_->AppendReport("処理時間0.100秒で0サンプル分(0.000秒)処理  ");
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabSheet2);
    form_->Msg("hello");
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabS1);
    EXPECT_EQ(form_->MemoLines().back(), "hello");
    // Leaves the message pane first; otherwise the check after AcsAudioOut1Done would pass even if
    // that call switched no page.
    form_->PageControl1->setCurrentWidget(form_->TabSheet1);
    form_->AcsAudioOut1Done();
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabS1);
    EXPECT_EQ(form_->MemoLines().back(), "OutEnd");
}

TEST_F(FormTest, F9RefusesAnEndLineWithMessageAndBookmark) {
    Start();
    auto lines = form_->SynEdit1->Lines();
    // Index 15 becomes row 16, just before the "{" that opens the description, so the line counts
    // as code. Its capital letter and outer blanks show that the check ignores both, and the error
    // names column 1 although the word starts at column 3.
    lines.insert(lines.begin() + 15, "  End.  ");
    form_->SynEdit1->SetLines(lines);
    form_->SynEdit1->setFocus();
    QTest::keyClick(form_->SynEdit1, Qt::Key_F9);
    EXPECT_EQ(form_->MemoLines(),
              (std::vector<std::string>{"[Error] (16:1):end.は消去して下さい"}));
    EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabS1);
    int col = 0, row = 0;
    ASSERT_TRUE(form_->SynEdit1->GetBookmark(0, col, row));
    EXPECT_EQ(std::pair(col, row), std::pair(1, 16));
    EXPECT_TRUE(form_->StopFlag);
    EXPECT_EQ(form_->Button1->text(), QStringLiteral("実行(F9)"));
    EXPECT_EQ(lines.size() + 0, form_->SynEdit1->Lines().size()); // F9 typed nothing

    // A run that passes the check clears the pane and the old mark before it compiles; what
    // the pane then holds comes from the compile and the run.
    lines.erase(lines.begin() + 15);
    form_->SynEdit1->SetLines(lines);
    // Plants a mark at column 1, row 3 that only the next run can remove.
    form_->SynEdit1->SetBookmark(0, 1, 3);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(Memo().find("end.は消去して下さい"), std::string::npos) << Memo();
    // The run may set bookmark 0 again for an error of its own, so only the planted position
    // counts as a failure. GetBookmark stands first because it fills col and row before they are
    // compared.
    EXPECT_FALSE(form_->SynEdit1->GetBookmark(0, col, row) && col == 1 && row == 3);
}

TEST_F(FormTest, StartupLoadsOneLessonGivenOnTheCommandLine) {
    // The upper-case extension is accepted too, and the final line break adds no fourth, empty
    // line to the editor.
    const fs::path lesson = Write("lessons/Lesson1.PAS.TXT", "procedure Main();\nbegin\nend;\n");
    Start({lesson.string()});
    EXPECT_EQ(form_->SynEdit1->Lines(),
              (std::vector<std::string>{"procedure Main();", "begin", "end;"}));
    EXPECT_EQ(form_->LoadedFile, lesson.string());
    EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(FormTest, StartupWithoutParametersLoadsTheStartScriptAndListsTheLessonFolder) {
    Write("nelvora.pas.txt", "// start script\n");
    Write("教材/a.pas.txt", "// a\n");
    Write("教材/sub/b.pas.txt", "// b\n");
    Write("教材/notes.txt", "x\n");
    Start();
    EXPECT_EQ(form_->SynEdit1->Lines(), (std::vector<std::string>{"// start script"}));
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(dialog_->SynEdit1->Lines(), (std::vector<std::string>{"教材/a.pas.txt"}));
    // One click on the line's number loads the lesson and marks it.
    dialog_->SynEdit1GutterClick(1, 1, 1, false);
    EXPECT_EQ(form_->SynEdit1->Lines(), (std::vector<std::string>{"// a"}));
    int col = -1, row = 0;
    EXPECT_TRUE(dialog_->SynEdit1->GetBookmark(1, col, row));
    EXPECT_EQ(row, 1);
    // 一時Save writes back to the file loaded last.
    form_->SynEdit1->AddLine("x:=1;");
    form_->MenuItem1Click();
    // The start script was loaded first and the clicked lesson after it, so the added line must
    // land in the lesson, with a line break after the last line as well.
    EXPECT_EQ(Slurp(dir_ / "教材/a.pas.txt"), "// a\nx:=1;\n");
}

TEST_F(FormTest, TheLessonDialogListsAFolderInNameOrder) {
    // The names mix ASCII and full-width digits. The ASCII 2 has a lower code than any full-width
    // digit and so comes first, followed by ０３, ０４ and １０. The files are created in another order,
    // so the list cannot just repeat that.
    for (const char* name : {"★０３b", "★2次a", "★１０c", "★０４d"})
        Write(std::string("教材/") + name + ".pas.txt", "// x\n");
    Start();
    EXPECT_EQ(dialog_->SynEdit1->Lines(),
              (std::vector<std::string>{"教材/★2次a.pas.txt", "教材/★０３b.pas.txt",
                                        "教材/★０４d.pas.txt", "教材/★１０c.pas.txt"}));
}

// The collection shipped in 教材, beside the program: the default script links to the first
// lesson of the dialog's list, and F4 from there walks the list in its order to the last.
TEST_F(FormTest, TheLessonCollectionIsWalkedWithF4InTheDialogsOrder) {
    const fs::path repo = fs::path(NELVORA_TEST_DATA).parent_path().parent_path().parent_path();
    // The lessons must be in place before Start, which reads the folder for the dialog's list.
    fs::copy(repo / "教材", dir_ / "教材", fs::copy_options::recursive);
    std::string demonstration;
    for (const std::string& line : TForm1::DefaultScript())
        demonstration += line + "\n";
    // The lesson tests start where the window does.
    EXPECT_EQ(Slurp(repo / "tests/tools/data/default_lesson.pas.txt"), demonstration);

    Start();
    const std::vector<std::string> list = dialog_->SynEdit1->Lines();
    ASSERT_GE(list.size(), 15u);
    // This file is never written; the path only tells the search which folder to start from.
    form_->CurrentFile = (dir_ / "default.pas.txt").string();
    ASSERT_TRUE(form_->FindNextLesson(TForm1::NextLessonTitle(TForm1::DefaultScript().back())));
    EXPECT_EQ(form_->NextFile, (dir_ / list.front()).string());
    std::vector<std::string> walked;
    // Allows one step more than there are lessons. Links that run in a circle therefore end the
    // loop instead of hanging it, and the surplus entry in walked fails the comparison with the
    // list.
    for (std::size_t i = 0; i <= list.size() && !form_->NextFile.empty(); ++i) {
        form_->BtnNextClick();
        // LoadedFile is a full path while the dialog lists relative ones, so it is shortened
        // before the two are compared.
        walked.push_back(ExtractRelativePath(dir_.string(), form_->LoadedFile));
    }
    EXPECT_EQ(walked, list);
    EXPECT_FALSE(form_->BtnNext->isEnabled()) << "the last lesson links on";
}

TEST_F(FormTest, NextLessonFromTheLinkAndTheNumberedSuccessor) {
    Write("教材/★2次IIRによるサイン波.pas.txt", "// sine\n");
    const fs::path l9 = Write("lesson09.pas.txt", "x\n \t//次:lessonX\n");
    Write("lessonX.pas.txt", "// x\n");
    Start();
    // The default script's link found beside a current file in the lesson folder.
    form_->CurrentFile = (dir_ / "current.pas.txt").string();
    ASSERT_TRUE(form_->FindNextLesson("★2次IIRによるサイン波"));
    EXPECT_EQ(form_->NextFile, (dir_ / "教材/★2次IIRによるサイン波.pas.txt").string());

    // No lesson10 exists yet, so the link in the last line decides, even with a blank and a tab
    // before it.
    form_->LoadScriptFile(l9.string());
    EXPECT_EQ(form_->NextFile, (dir_ / "lessonX.pas.txt").string());
    // Now the numbered successor exists, 09 counting on to 10, and loading the same file again
    // must prefer it to the link.
    Write("lesson10.pas.txt", "// ten\n");
    form_->LoadScriptFile(l9.string());
    EXPECT_EQ(form_->NextFile, (dir_ / "lesson10.pas.txt").string());
    EXPECT_TRUE(form_->BtnNext->isEnabled());
    EXPECT_TRUE(form_->MenNext->isEnabled());
    EXPECT_EQ(ToStdString(form_->BtnNext->toolTip()), form_->NextFile);
    // The lesson dialog is open beside the window; F4 acts in the active main window.
    form_->activateWindow();
    QCoreApplication::processEvents();
    form_->SynEdit1->setFocus();
    QTest::keyClick(form_->SynEdit1, Qt::Key_F4);
    EXPECT_EQ(form_->SynEdit1->Lines(), (std::vector<std::string>{"// ten"}));
    // lesson10 has neither a link nor a lesson11 after it, so the button is switched off again.
    EXPECT_FALSE(form_->BtnNext->isEnabled());

    // A failed load reports the bare file name without its folder and leaves the editor's text as
    // it was.
    form_->LoadScriptFile((dir_ / "missing.pas.txt").string());
    EXPECT_EQ(form_->MemoLines().back(), "missing.pas.txtが無い");
    EXPECT_EQ(form_->SynEdit1->Lines(), (std::vector<std::string>{"// ten"}));
}

TEST_F(FormTest, LinkTitles) {
    struct Case {
        const char* line;
        const char* title;
    };
    // The title is everything after the marker, blanks included, so " 2 " keeps both of its own.
    // Blanks may stand before the marker, but an "x" there or a blank inside it gives an empty
    // title.
    for (const Case& c :
         {Case{"//次:abc", "abc"}, Case{" \t//次: 2 ", " 2 "}, Case{"x //次:abc", ""},
          Case{"/ text //次:t", "t"}, Case{"// 次:abc", ""}})
        EXPECT_EQ(TForm1::NextLessonTitle(c.line), c.title) << c.line;
}

TEST_F(FormTest, HoveringAQuotedWordHighlightsIt) {
    Start();
    form_->resize(607, 590);
    QCoreApplication::processEvents();
    // Line 2: const f=880.0;//"f"が鳴らす周波数 -- the f between the quotes is column 18.
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(2, 18));
    EXPECT_EQ(form_->SynEdit1->Highlighter(), form_->SynAnySyn);
    EXPECT_EQ(form_->SynAnySyn->Objects, (std::vector<std::string>{"f"}));
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(6, 3)); // procedure: no quote on the left
    EXPECT_EQ(form_->SynEdit1->Highlighter(), form_->SynPasSyn1);
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(32, 3)); // the link line
    EXPECT_TRUE(form_->BtnNext->font().bold());
    // Calls the timer's handler by hand, so the test need not wait for real ticks before the bold
    // type goes away.
    for (int i = 0; i < 10; ++i)
        form_->Timer1Timer();
    EXPECT_FALSE(form_->BtnNext->font().bold());
}

TEST_F(FormTest, ColourInversionAndFontSize) {
    Start();
    // A user-edited black scheme is read at F2.
    {
        TIniFile ini((dir_ / "nelvora_PasColorB.txt").string());
        // Red and green full, blue zero: yellow, which the check after F2 expects as 0x0000FFFF.
        ini.WriteString("Comment", "Foreground", "$0000FFFF");
        // The change must be on disk before F2 is pressed, since the scheme is read from the file
        // at that moment.
        ini.UpdateFile();
    }
    form_->SynEdit1->setFocus();
    QTest::keyClick(form_->SynEdit1, Qt::Key_F2);
    EXPECT_EQ(form_->Color, clBlack);
    EXPECT_EQ(form_->SynEdit1->Color(), clBlack);
    EXPECT_EQ(form_->SynEdit1->FontColor(), clWhite);
    EXPECT_EQ(form_->SynPasSyn1->CommentAttri().Foreground, 0x0000FFFF);
    form_->MenuColorChgClick();
    EXPECT_EQ(form_->Color, clWhite);
    EXPECT_EQ(form_->SynPasSyn1->CommentAttri().Foreground, clGreen);

    form_->MnFontSizeBgClick();
    EXPECT_EQ(form_->EditorFontHeight, 17);
    // Twenty steps are more than enough to get from 17 down to 8, so the result shows the lower
    // limit and not the number of clicks.
    for (int i = 0; i < 20; ++i)
        form_->MnFontSizeSmClick();
    EXPECT_EQ(form_->EditorFontHeight, 8);
    EXPECT_EQ(form_->SynEdit1->EditorFont().pixelSize(), 8);
    bool handled = false;
    form_->SynEdit1MouseWheel(Qt::ControlModifier, 120, QPoint(), handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(form_->EditorFontHeight, 9);
    // Reset because the call before left it true, which would hide whether the wheel without Ctrl
    // sets it.
    handled = false;
    form_->SynEdit1MouseWheel(Qt::NoModifier, 120, QPoint(), handled);
    EXPECT_FALSE(handled);
}

} // namespace
