// The editor layer: lines, files, positions, bookmarks, highlighters and events.
#include "Exceptions.h"
#include "SynEdit.h"
#include "qt_app_env.h"

#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace nelvora;
using namespace nelvora::qt;

namespace {

// Drives a real, shown TSynEdit through its own calls, synthetic input and Scintilla messages, and
// compares what comes back. Each fixture test gets a new editor, laid out by SetUp() before the
// test body runs. The editor's rows and columns count from 1, while Line(), markersAtLine() and
// the Scintilla messages count from 0, so the tests convert between the two. Highlighters are
// locals of a test, handed over by pointer, and go out of scope before the fixture's editor does.
// Tests that need fresh layout or styles run the event loop or Repaint() before they look.
class SynEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ed.resize(400, 300);
        ed.show();
        // Showing a widget leaves events in the queue; running them here gives the editor its
        // layout before a test asks for pixel positions.
        QCoreApplication::processEvents();
    }
    // The pixel point in the middle of character `column` (1-based) of `row`.
    QPoint PointOf(int row, int column) {
        // SCI_FINDCOLUMN counts from 0, hence the two subtractions, and returns a byte position. A
        // multi-byte character is one column: in "ab日本cd" column 5 gives byte 2 + 3 + 3 = 8.
        const long pos = ed.SendScintilla(QsciScintillaBase::SCI_FINDCOLUMN, row - 1, column - 1);
        const int x =
            static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos));
        const int y =
            static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
        // Scintilla reports the top left corner of the character. The small step right and down
        // lands inside it, nearer to its own left edge than to the next character, so the point
        // maps back to the same column.
        return QPoint(x + 2, y + 3);
    }
    // Built and destroyed with the fixture, so no text, bookmark or highlighter passes from one
    // test to the next.
    TSynEdit ed;
};

TEST_F(SynEditTest, Lines) {
    // A new editor counts no lines at all, although a Scintilla document holds at least one, empty
    // line.
    EXPECT_EQ(ed.LineCount(), 0);
    EXPECT_EQ(ed.Text(), "");
    ed.AddLine("program x;");
    ed.AddLine("");
    ed.AddLine("{ 日本語 }");
    EXPECT_EQ(ed.LineCount(), 3);
    EXPECT_EQ(ed.Line(2), "{ 日本語 }");
    // An index past the end gives an empty string and no error; the lines here are 0 to 2.
    EXPECT_EQ(ed.Line(7), "");
    EXPECT_EQ(ed.Text(), "program x;\n\n{ 日本語 }\n");
    ed.SetText("a\r\nb\n");
    // CR LF and LF both end a line, and the last line feed does not open a third, empty line.
    EXPECT_EQ(ed.Lines(), (std::vector<std::string>{"a", "b"}));
    ed.ClearLines();
    EXPECT_EQ(ed.LineCount(), 0);
}

TEST_F(SynEditTest, LoadAndSaveUtf8) {
    // The process id in the name keeps test runs side by side out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("nelvora_synedit_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The file name is Japanese as well, so the path is put to the test along with the content.
    const std::string in = (dir / "レッスン.pas.txt").string();
    // The content starts with a UTF-8 byte order mark and has CR LF line ends; neither may show up
    // in the lines. The temporary stream closes at the end of the statement, so the bytes are
    // written before the load.
    std::ofstream(in, std::ios::binary) << "\xEF\xBB\xBF"
                                        << "const f=880.0;//\"f\"が鳴らす\r\nbegin\r\n";
    ed.LoadFromFile(in);
    EXPECT_EQ(ed.Lines(), (std::vector<std::string>{"const f=880.0;//\"f\"が鳴らす", "begin"}));
    const std::string out = (dir / "out.pas.txt").string();
    ed.SaveToFile(out);
    std::stringstream s;
    s << std::ifstream(out, std::ios::binary).rdbuf();
    // The save writes LF only and no byte order mark, so loading and saving a file can change its
    // bytes though its lines stay the same.
    EXPECT_EQ(s.str(), "const f=880.0;//\"f\"が鳴らす\nbegin\n");

    EXPECT_THROW(ed.LoadFromFile((dir / "missing.pas.txt").string()), EFileError);
    EXPECT_THROW(ed.SaveToFile(""), EFileError);
    EXPECT_THROW(ed.SaveToFile((dir / "no" / "dir.txt").string()), EFileError);
    EXPECT_EQ(ed.LineCount(), 2); // the text survives failed loads and saves
    fs::remove_all(dir);
}

TEST_F(SynEditTest, ColumnToBytePos) {
    // Both numbers count from 1: column in characters, byte in UTF-8 bytes.
    struct Case {
        const char* text;
        int column, byte;
    };
    // In 日本x the first two characters take 3 bytes each, so columns 2 and 3 start at bytes 4 and
    // 7, and column 4, just past the end, gives 8. Columns further out add one byte each: column 5
    // of abc gives 5.
    for (const Case& c :
         {Case{"abc", 1, 1}, Case{"abc", 3, 3}, Case{"abc", 5, 5}, Case{"日本x", 2, 4},
          Case{"日本x", 3, 7}, Case{"日本x", 4, 8}, Case{"//\"f\"が鳴", 4, 4}, Case{"", 1, 1}})
        EXPECT_EQ(TSynEdit::ColumnToBytePos(c.text, c.column), c.byte) << c.text << " " << c.column;
}

TEST_F(SynEditTest, PixelsToRowColumn) {
    ed.SetText("ab日本cd\nxyz\n");
    QCoreApplication::processEvents();
    // Each pair goes to pixels and back. Column 5 of row 1 is the c behind two letters and two
    // three-byte characters, so a result counted in bytes would fail here.
    for (auto [row, col] : {std::pair{1, 1}, {1, 3}, {1, 5}, {2, 2}})
        EXPECT_EQ(ed.PixelsToRowColumn(PointOf(row, col)), (TRowColumn{row, col}));
    // The argument is 0UL because a plain 0 would also fit the overload that takes a character
    // pointer, and the call would be ambiguous.
    const int lineHeight =
        static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
    // The point lies in the sixth row of a text with two, so rows go on counting below the text
    // instead of stopping at the last one.
    EXPECT_GT(ed.PixelsToRowColumn(QPoint(ed.GutterWidth() + 2, lineHeight * 5 + 2)).Row, 2);
    EXPECT_GT(ed.PixelsToRowColumn(PointOf(2, 3) + QPoint(60, 0)).Column, 4); // beyond the line end
}

TEST_F(SynEditTest, BookmarksMoveAndIgnoreRowsOutsideTheText) {
    ed.SetText("1\n2\n3\n4\n");
    int col = 0, row = 0;
    // The arguments are the bookmark number, the column and the row. Column 5 is kept as given
    // although row 2 holds a single character.
    ed.SetBookmark(0, 5, 2);
    ASSERT_TRUE(ed.GetBookmark(0, col, row));
    EXPECT_EQ(std::pair(col, row), std::pair(5, 2));
    ed.SetBookmark(0, 1, 4); // setting again moves it
    ASSERT_TRUE(ed.GetBookmark(0, col, row));
    EXPECT_EQ(row, 4);
    EXPECT_EQ(ed.markersAtLine(1) & 1u, 0u);
    EXPECT_EQ(ed.markersAtLine(3) & 1u, 1u); // shown with picture 0
    // Scintilla has a fifth, empty line behind the last line feed, but for bookmarks the text ends
    // at row 4.
    ed.SetBookmark(0, 1, 5);                 // beyond the text: ignored, the old place stays
    // Rows start at 1, so row 0 is outside too and bookmark 3 does not come into being.
    ed.SetBookmark(3, 1, 0);
    ASSERT_TRUE(ed.GetBookmark(0, col, row));
    EXPECT_EQ(row, 4);
    EXPECT_FALSE(ed.GetBookmark(3, col, row));
    ed.ClearBookmark(0);
    EXPECT_FALSE(ed.GetBookmark(0, col, row));
    EXPECT_EQ(ed.markersAtLine(3) & 1u, 0u);
}

TEST_F(SynEditTest, BookmarkKeys) {
    ed.SetText("one\ntwo\nthree\n");
    ed.setFocus();
    // TRowColumn takes the row first, so this is row 3, column 2. GetBookmark() hands out the
    // column first, which is why the same place reads (2, 3) below.
    ed.SetCaretXY({3, 2});
    // With Shift held the key arrives as the sign it types and not as Key_3, and it must still
    // count as the digit 3.
    QTest::keyClick(&ed, Qt::Key_NumberSign, Qt::ControlModifier | Qt::ShiftModifier); // Shift+3
    int col = 0, row = 0;
    ASSERT_TRUE(ed.GetBookmark(3, col, row));
    EXPECT_EQ(std::pair(col, row), std::pair(2, 3));
    // The caret leaves the bookmark first; otherwise the jump with Ctrl+3 would prove nothing.
    ed.SetCaretXY({1, 1});
    QTest::keyClick(&ed, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(ed.CaretXY(), (TRowColumn{3, 2}));
    EXPECT_EQ(ed.Text(), "one\ntwo\nthree\n"); // no digit typed
}

TEST_F(SynEditTest, MouseEventsAndGutterClick) {
    ed.SetText("a\nb\nc\n");
    ed.SetBookmark(0, 1, 2);
    QCoreApplication::processEvents();
    std::vector<std::string> events;
    ed.OnMouseDown = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        events.push_back(b == Qt::RightButton ? "down right" : "down");
    };
    ed.OnGutterClick = [&](int, int, int line, bool mark) {
        events.push_back("gutter " + std::to_string(line) + (mark ? " mark" : ""));
    };
    // The handler tells the editor through `handled` whether the wheel turn is used up; here it is
    // while Ctrl is held.
    ed.OnMouseWheel = [&](Qt::KeyboardModifiers m, int delta, QPoint, bool& handled) {
        handled = m & Qt::ControlModifier;
        events.push_back("wheel " + std::to_string(delta));
    };
    // An x of 3 lies in the gutter, and the y picks the row. Row 2 carries the bookmark and must
    // report a mark, row 3 must not.
    QTest::mouseClick(ed.viewport(), Qt::LeftButton, {}, QPoint(3, PointOf(2, 1).y()));
    QTest::mouseClick(ed.viewport(), Qt::LeftButton, {}, QPoint(3, PointOf(3, 1).y()));
    QTest::mouseClick(ed.viewport(), Qt::LeftButton, {}, PointOf(1, 1));
    const int before = ed.SendScintilla(QsciScintillaBase::SCI_GETZOOM);
    // An angle delta of 120 is one notch of the wheel. Ctrl with the wheel is Scintilla's own zoom
    // gesture, so the zoom level shows whether `handled` is obeyed.
    QWheelEvent wheel(QPointF(50, 10), ed.viewport()->mapToGlobal(QPointF(50, 10)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(ed.viewport(), &wheel);
    EXPECT_EQ(ed.SendScintilla(QsciScintillaBase::SCI_GETZOOM), before); // handled: no zoom
    // Each click reports "down" first, and one in the gutter adds its gutter event with the row
    // counted from 1. The third click hits the text and gives "down" alone.
    EXPECT_EQ(events, (std::vector<std::string>{"down", "gutter 2 mark", "down", "gutter 3", "down",
                                                "wheel 120"}));
}

TEST_F(SynEditTest, ChangeBarFollowsEditsAndSaves) {
    ed.SetText("a\nb\nc\n");
    // Text put in by SetText() is the starting point and does not count as changed.
    EXPECT_FALSE(ed.RowChanged(2));
    ed.SetCaretXY({2, 2});
    ed.insert("x");
    // Starts as the opposite of the expected value, so the check below fails if RowChanged()
    // leaves it unwritten.
    bool saved = true;
    EXPECT_TRUE(ed.RowChanged(2, &saved));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(ed.RowChanged(1));
    const auto file =
        (fs::temp_directory_path() / ("nelvora_changebar_" + std::to_string(::getpid()) + ".txt"))
            .string();
    // Saving does not take the bar away: row 2 stays changed and only its state turns to saved.
    ed.SaveToFile(file);
    EXPECT_TRUE(ed.RowChanged(2, &saved));
    EXPECT_TRUE(saved);
    fs::remove(file);
}

TEST_F(SynEditTest, LinesTheProgramAddsGetNoChangeBar) {
    ed.AddLine("教材/a.pas.txt");
    ed.AddLine("教材/b.pas.txt");
    EXPECT_FALSE(ed.RowChanged(1));
    EXPECT_FALSE(ed.RowChanged(2));
}

// Writes past a file size limit fail (EFBIG) for as long as the object lives.
class FileSizeLimit {
public:
    // The limit holds for the whole process and not just for the editor, so keep the object's
    // scope down to the one save under test.
    explicit FileSizeLimit(rlim_t bytes) {
        // A write past the limit raises SIGXFSZ, which ends the process by default. Once the
        // signal is ignored the write returns an error instead, so this has to come before the
        // limit is set.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered. An ordinary process could not raise a lowered hard limit
        // again, and the destructor would fail to restore it.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(SynEditTest, AFailedSaveLeavesTheOldFileWholeAndTheChangeBar) {
    const fs::path dir =
        fs::temp_directory_path() / ("nelvora_failedsave_" + std::to_string(::getpid()));
    // Whatever an earlier run left under the same process id would upset the count of files below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "lesson.pas.txt";
    const std::string old = "// the learner's lesson\nbegin\nend;\n";
    std::ofstream(file, std::ios::binary) << old;
    ed.LoadFromFile(file.string());
    ed.SetCaretXY({2, 6});
    // The text grows from 35 to 435 bytes, while the old content alone would fit into the limit of
    // 64.
    ed.insert(QString(400, QLatin1Char('x'))); // more than the limit below allows
    const std::string text = ed.Text();
    {
        FileSizeLimit limit(64);
        EXPECT_THROW(ed.SaveToFile(file.string()), EFileError);
    }
    std::stringstream kept;
    kept << std::ifstream(file, std::ios::binary).rdbuf();
    // A save that emptied the target before writing the new text would fail here.
    EXPECT_EQ(kept.str(), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no half-written file is left beside it";
    EXPECT_EQ(ed.Text(), text);
    bool saved = true;
    // The edit exists only in the editor after the failed save, so its bar must still say unsaved.
    EXPECT_TRUE(ed.RowChanged(2, &saved));
    EXPECT_FALSE(saved);
    // Where no file can be made at all.
    EXPECT_THROW(ed.SaveToFile("/proc/nelvora-lesson.pas.txt"), EFileError);
    EXPECT_THROW(ed.SaveToFile(""), EFileError);
    EXPECT_TRUE(ed.RowChanged(2, &saved));
    EXPECT_FALSE(saved);

    // The same save succeeds once the limit is gone, so the failures have left the editor able to
    // save.
    ed.SaveToFile(file.string());
    EXPECT_TRUE(ed.RowChanged(2, &saved));
    EXPECT_TRUE(saved);
    fs::remove_all(dir);
}

TEST_F(SynEditTest, NumbersCarryTheirFrameLine) {
    TSynPasSyn pas;
    ed.SetText("x:=12+$7f00; // 3\n");
    ed.SetHighlighter(&pas);
    QCoreApplication::processEvents();
    // Asks for the mask of all indicators at the position; a character counts as framed if any bit
    // is set.
    auto framedAt = [&](int col) {
        const long pos = ed.SendScintilla(QsciScintillaBase::SCI_FINDCOLUMN, 0, col - 1);
        return ed.SendScintilla(QsciScintillaBase::SCI_INDICATORALLONFOR,
                                static_cast<unsigned long>(pos)) != 0;
    };
    std::string marks;
    for (int col = 1; col <= 17; ++col)
        marks += framedAt(col) ? 'f' : '.';
    // "x:=" fills columns 1 to 3, 12 columns 4 and 5, the plus sign column 6 and $7f00 columns 7
    // to 11. The 3 in column 17 belongs to the comment.
    EXPECT_EQ(marks, "...ff.fffff......"); // 12 and $7f00, not the 3 in the comment
    // Scintilla writes colours as 0xBBGGRR: blue and green at 0x80 and no red give 0x808000.
    EXPECT_EQ(ed.SendScintilla(QsciScintillaBase::SCI_INDICGETFORE, 8), 0x808000); // teal
    // Typing keeps them up to date; another highlighter has none.
    ed.SetCaretXY({1, 1});
    ed.insert("7;");
    QCoreApplication::processEvents();
    EXPECT_TRUE(framedAt(1));
    TSynAnySyn any;
    // The frames have to go with the switch itself, as no events are run before the check.
    ed.SetHighlighter(&any);
    EXPECT_FALSE(framedAt(1));
}

TEST_F(SynEditTest, HighlightersKeepTheLineHeight) {
    // Otherwise the text moves under the mouse when hovering switches the highlighters.
    TSynPasSyn pas;
    TSynAnySyn any;
    ed.SetText("const f=880.0;//\"f\"が鳴らす周波数\n");
    ed.SetHighlighter(&pas);
    // Scintilla uses one line height for the whole text, taken from the tallest of its styles, so
    // the fonts of a single highlighter can shift every row. The height under the Pascal
    // highlighter is the reference.
    const long pascal = ed.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL);
    ed.SetHighlighter(&any);
    EXPECT_EQ(ed.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL), pascal);
    ed.SetHighlighter(&pas);
    EXPECT_EQ(ed.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL), pascal);
}

TEST(SynHighlighters, PascalAttributesInOrder) {
    TSynPasSyn pas;
    std::vector<std::string> names;
    for (int i = 0; i < pas.AttrCount(); ++i)
        names.push_back(pas.Attribute(i).StoredName);
    // Attributes are reached by index, so the order counts as much as the names.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Assembler", "Comment", "Directive", "Identifier",
                                        "Reserved_Word", "Number", "Space", "String", "Symbol"}));
    EXPECT_EQ(pas.CommentAttri().Style & fsBold, fsBold);
    EXPECT_EQ(pas.NumberAttri().FrameColor, clTeal);
    // The lookup ignores case and gives the highlighter's own attribute, not a copy, as the
    // compared addresses show.
    EXPECT_EQ(pas.AttributeByName("comment"), &pas.CommentAttri());
}

TEST_F(SynEditTest, HighlightersColourTheText) {
    TSynPasSyn pas;
    TSynAnySyn any;
    ed.SetText("begin // note\n  x:=f+\"f\" fs F\n");
    ed.SetHighlighter(&pas);
    // SCI_GETSTYLEAT only reads styles already stored, so the text has to be styled before
    // styleAt() is used.
    ed.Repaint();
    auto styleAt = [&](int row, int col) {
        const long pos = ed.SendScintilla(QsciScintillaBase::SCI_FINDCOLUMN, row - 1, col - 1);
        return static_cast<int>(
            ed.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(pos)));
    };
    EXPECT_EQ(styleAt(1, 1), QsciLexerPascal::Keyword);
    EXPECT_EQ(styleAt(1, 8), QsciLexerPascal::CommentLine);
    // The comment attribute is bold: its font reaches the editor's style.
    // (QScintilla keeps Qt's font weights, negated.)
    EXPECT_GE(std::abs(ed.SendScintilla(QsciScintillaBase::SCI_STYLEGETWEIGHT,
                                        QsciLexerPascal::CommentLine)),
              700);
    EXPECT_LT(std::abs(ed.SendScintilla(QsciScintillaBase::SCI_STYLEGETWEIGHT,
                                        QsciLexerPascal::Identifier)),
              700);

    any.Objects = {"f"};
    ed.SetHighlighter(&any);
    ed.Repaint();
    EXPECT_EQ(ed.Highlighter(), &any);
    // Identifier characters run from "!" to "~", so x:=f+"f" is one token; the word f inside it
    // is marked twice, the f of fs is not.
    const std::string line = ed.Line(1);
    std::string styles;
    // size() counts bytes and serves as the number of columns only because this line is plain
    // ASCII.
    for (int col = 1; col <= static_cast<int>(line.size()); ++col)
        styles += styleAt(2, col) == TSynAnySyn::Object ? 'o' : '.';
    EXPECT_EQ(line, "  x:=f+\"f\" fs F");
    // The marks stand at columns 6 and 9 for the two single f, and at 15 for the F, since case is
    // ignored. The f of fs at column 12 stays plain.
    EXPECT_EQ(styles, ".....o..o.....o");
}

} // namespace
