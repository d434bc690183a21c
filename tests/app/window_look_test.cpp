// What the learner sees, headless: the quoted words of the demonstration lesson marking the
// identifiers they name, the side tabs' captions whole at any font size, and a lesson list
// without change bars.
#include "uDropFileSelDlg.h"
#include "window_fixture.h"

#include <QStyleOptionTab>
#include <QTabBar>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;
using namespace nelvora;

namespace {

class WindowLookTest : public test::WindowTest {
protected:
    // The pixel point in the middle of character `column` (1-based) of `row` of the editor.
    QPoint PointOf(int row, int column) {
        auto* ed = form_->SynEdit1;
        const long pos = ed->SendScintilla(QsciScintillaBase::SCI_FINDCOLUMN, row - 1, column - 1);
        ed->SetCaretXY({row, column});
        ed->ensureLineVisible(row - 1);
        QCoreApplication::processEvents();
        const int x = static_cast<int>(
            ed->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos));
        const int y = static_cast<int>(
            ed->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
        return QPoint(x + 2, y + 3);
    }
    // "o" for each byte of a row drawn in the object style, "." for the others.
    std::string Marks(int row) {
        auto* ed = form_->SynEdit1;
        const long start = ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, row - 1);
        std::string marks;
        for (std::size_t i = 0; i < ed->Line(row - 1).size(); ++i)
            marks += ed->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT,
                                       static_cast<unsigned long>(start + static_cast<long>(i))) ==
                             qt::TSynAnySyn::Object
                         ? 'o'
                         : '.';
        return marks;
    }
};

TEST_F(WindowLookTest, HoveringAQuotedWordOfTheDemonstrationLessonMarksItsIdentifiers) {
    const auto& lines = TForm1::DefaultScript();
    // Row 8: fs:=cmd('fs'); //"fs"サンプル周波数が計算には必要です
    const int quoted = static_cast<int>(lines[7].find("\"fs\"")) + 2; // the f between the quotes
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(8, quoted));
    ASSERT_EQ(form_->SynEdit1->Highlighter(), form_->SynAnySyn);
    ASSERT_EQ(form_->SynAnySyn->Objects, (std::vector<std::string>{"fs"}));
    form_->SynEdit1->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    // The fs of the code (and of the comment and the string naming it), nothing else.
    EXPECT_EQ(Marks(5), ".oo............");
    EXPECT_EQ(Marks(8).substr(0, 24), "..oo.......oo.......oo..");
    EXPECT_EQ(Marks(9), "..............oo.");
    EXPECT_EQ(Marks(10), "..............oo....");

    // "f" and "T" likewise: f=880.0 and the f of w:=2*PI()*f/fs, the T of const T and /T.
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(2, 18));
    ASSERT_EQ(form_->SynAnySyn->Objects, (std::vector<std::string>{"f"}));
    form_->SynEdit1->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    EXPECT_EQ(Marks(2).substr(0, 19), "......o..........o.");
    EXPECT_EQ(Marks(9), "............o....");
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(3, 18));
    ASSERT_EQ(form_->SynAnySyn->Objects, (std::vector<std::string>{"T"}));
    form_->SynEdit1->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    EXPECT_EQ(Marks(10), ".................o..");

    // Away from quoted words the Pascal colouring is back.
    QTest::mouseMove(form_->SynEdit1->viewport(), PointOf(6, 3));
    EXPECT_EQ(form_->SynEdit1->Highlighter(), form_->SynPasSyn1);
}

TEST_F(WindowLookTest, SideTabCaptionsAreWholeAtAnyFontSize) {
    QTabBar* bar = form_->PageControl1->tabBar();
    for (int pixels : {18, 30}) {
        QFont f = form_->font();
        f.setPixelSize(pixels);
        form_->setFont(f);
        QCoreApplication::processEvents();
        const QFontMetrics m(bar->font());
        for (int i = 0; i < bar->count(); ++i) {
            // The room the style gives the caption, measured along the caption (the tabs stand
            // on the left, so the tab's height carries it).
            QStyleOptionTab option;
            option.initFrom(bar);
            option.rect = bar->tabRect(i);
            option.text = bar->tabText(i);
            option.shape = bar->shape();
            const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
            EXPECT_GE(text.width(), m.horizontalAdvance(bar->tabText(i)))
                << pixels << " " << bar->tabText(i).toStdString();
            EXPECT_GE(bar->tabRect(i).height(), 45);
        }
    }
    std::vector<std::string> captions;
    for (int i = 0; i < bar->count(); ++i)
        captions.push_back(bar->tabText(i).toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"WAV", "MSG", "VR"}));
}

TEST_F(WindowLookTest, TheLessonListShowsNoChangeBars) {
    TFDropFileSelDlg dialog;
    for (const char* name : {"a.pas.txt", "b.pas.txt"}) {
        fs::create_directories(dir_ / "教材");
        std::ofstream(dir_ / "教材" / name) << "// lesson\n";
    }
    form_->FormDropFiles({(dir_ / "教材").string()});
    ASSERT_EQ(dialog.SynEdit1->LineCount(), 2);
    EXPECT_FALSE(dialog.SynEdit1->RowChanged(1));
    EXPECT_FALSE(dialog.SynEdit1->RowChanged(2));
}

} // namespace
