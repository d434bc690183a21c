/*
 * Wraps the Scintilla control as a list of UTF-8 lines with 1-based rows and columns. Text enters
 * through SetLines, which loading, SetText and ClearLines all reach, and leaves through Text.
 * Edits come back as modification notices to TextModified, which marks the change bar and queues a
 * redraw of the frame lines. Bookmarks and the change bar are both kept as Scintilla markers, so
 * they move with their lines. Fonts, colours, line height and margin widths are applied together
 * by ApplyLook, which has to run again after a highlighter is attached.
 */
#include "SynEdit.h"

#include "Exceptions.h"
#include "QtConvert.h"
#include "SaveFile.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

namespace nelvora::qt {

// Picture n belongs to bookmark n and carries that digit, so the colour table needs an entry for
// each of the kBookmarkCount bookmarks.
TImageList MakeBookmarkImages(int size) {
    TImageList images;
    static const QColor colors[] = {
        QColor(200, 40, 40),  QColor(40, 120, 200), QColor(40, 150, 60),  QColor(220, 140, 0),
        QColor(130, 60, 170), QColor(0, 140, 140),  QColor(160, 100, 40), QColor(90, 90, 90),
        QColor(200, 60, 140), QColor(60, 60, 160)};
    for (int n = 0; n < TSynEdit::kBookmarkCount; ++n) {
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(colors[n].darker(140));
        p.setBrush(colors[n]);
        // The half-pixel inset keeps the one-pixel outline inside the image: at size 14 the
        // rectangle runs from 0.5 to 13.5, so the stroke covers 0 to 14 and is not cut off.
        p.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), 3, 3);
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPixelSize(size - 3);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::number(n));
        images.push_back(img);
    }
    return images;
}

TSynEdit::TSynEdit(QWidget* parent) : QsciScintilla(parent) {
    setUtf8(true);
    setEolMode(EolUnix);
    SendScintilla(SCI_SETFONTQUALITY, SC_EFF_QUALITY_NON_ANTIALIASED);
    setAutoIndent(true);
    setIndentationsUseTabs(false);
    setTabWidth(2);
    setBraceMatching(NoBraceMatch);
    setWrapMode(WrapNone);

    // Gutter: bookmarks, line numbers, change bar, folding.
    setMarginType(MarksMargin, SymbolMargin);
    // Markers 0 to 9 are the bookmarks, so the mask is (1 << 10) - 1 = 1023. The change markers
    // are left out here and shown in a margin of their own.
    setMarginMarkerMask(MarksMargin, (1 << kBookmarkCount) - 1);
    setMarginSensitivity(MarksMargin, true);
    setMarginType(NumbersMargin, NumberMargin);
    setMarginLineNumbers(NumbersMargin, true);
    setMarginMarkerMask(NumbersMargin, 0);
    setMarginSensitivity(NumbersMargin, true);
    setMarginType(ChangeMargin, SymbolMargin);
    setMarginMarkerMask(ChangeMargin, (1 << kChangedMarker) | (1 << kSavedMarker));
    setMarginSensitivity(ChangeMargin, true);
    markerDefine(FullRectangle, kChangedMarker);
    setMarkerBackgroundColor(QColor(250, 200, 0), kChangedMarker);
    markerDefine(FullRectangle, kSavedMarker);
    setMarkerBackgroundColor(QColor(40, 170, 70), kSavedMarker);
    setFolding(BoxedTreeFoldStyle, FoldMargin);
    SetBookmarkImages(MakeBookmarkImages());

    // The size is held in pixels; ApplyLook converts a copy to points, and font_ itself stays as
    // it was given.
    font_ = QFont(QStringLiteral("Courier New"));
    font_.setPixelSize(13);
    font_.setStyleHint(QFont::TypeWriter);
    font_.setFixedPitch(true);
    font_.setStyleStrategy(QFont::NoAntialias);

    // Reports insertions and deletions whether they come from the user or from the program;
    // trackChanges_ tells TextModified which of the two it is.
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int, int linesAdded, int, int, int, int,
                   int) { TextModified(position, type, linesAdded); });
    connect(this, &QsciScintilla::linesChanged, this, &TSynEdit::UpdateNumberMargin);
    // Without tracking, Qt sends move events only while a button is held, and OnMouseMove would
    // miss plain hovering.
    viewport()->setMouseTracking(true);
    ApplyLook();
}

// ---------------------------------------------------------------- lines

int TSynEdit::LineCount() const {
    // Scintilla reports one line even for an empty document, so the length decides between no
    // lines and one. A text of just one line break has length 1 and counts as two lines.
    const int n = lines();
    if (n <= 1 && length() == 0) return 0;
    return n;
}

// An index outside the text gives an empty string, the same result as an empty line; callers who
// must tell them apart check LineCount first.
std::string TSynEdit::Line(int i) const {
    if (i < 0 || i >= LineCount()) return {};
    const int start =
        static_cast<int>(SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(i)));
    const int end =
        static_cast<int>(SendScintilla(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(i)));
    // bytes() hands back the range with a terminating NUL.
    const QByteArray b = bytes(start, end);
    return std::string(b.constData(), static_cast<std::size_t>(std::max(0, end - start)));
}

std::vector<std::string> TSynEdit::Lines() const {
    std::vector<std::string> r;
    const int n = LineCount();
    r.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        r.push_back(Line(i));
    return r;
}

// A last line that is empty still gets its line break, so the text survives a round trip: the
// lines "a" and "" become "a\n\n", which SetText splits into the same two lines.
std::string TSynEdit::Text() const {
    std::string t;
    for (const auto& l : Lines()) {
        t += l;
        t += '\n';
    }
    return t;
}

// Replaces the whole document and drops everything tied to the old one: change marks, bookmarks
// and their stored handles.
void TSynEdit::SetLines(std::span<const std::string> lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    // setText sends modification notices while it runs; with tracking off they still queue a frame
    // redraw but put nothing in the change bar.
    trackChanges_ = false;
    setText(ToQString(joined));
    trackChanges_ = true;
    markerDeleteAll(kChangedMarker);
    markerDeleteAll(kSavedMarker);
    for (auto& b : bookmarks_)
        b.handle = -1; // setText removed every marker
    markerDeleteAll(-1);
}

// Accepts both "\n" and "\r\n" breaks. For "a\r\n\nb\n" the lines are "a", "" and "b": after the
// last break i equals the text's size and the loop ends, so no fourth line appears.
void TSynEdit::SetText(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view l = text.substr(i, j - i);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.emplace_back(l);
        // When no break was found j is the text's size, so this steps one past it and ends the
        // loop.
        i = j + 1;
    }
    SetLines(lines);
}

void TSynEdit::AddLine(std::string_view line) {
    // Lines the program adds, like a loaded text, are no edits of the user's: no change bar.
    const QString add = ToQString(line);
    trackChanges_ = false;
    if (LineCount() == 0)
        append(add);
    else
        append(QStringLiteral("\n") + add);
    // The break goes in front of the new line, not after it, so the document never ends in an
    // extra empty line that LineCount would count.
    trackChanges_ = true;
}

void TSynEdit::ClearLines() {
    SetLines({});
}

void TSynEdit::LoadFromFile(const std::string& fileName) {
    QFile f(ToQString(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw EFileError("Unable to open file \"" + fileName +
                         "\": " + ToStdString(f.errorString()));
    // The whole file is read and checked before SetText runs, which is what keeps the present text
    // when reading fails.
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EFileError("Unable to read file \"" + fileName +
                         "\": " + ToStdString(f.errorString()));
    // The byte order mark is dropped and not remembered, and SetText drops carriage returns, so a
    // later save writes plain UTF-8 with "\n" breaks whatever the file held before.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    SetText(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

void TSynEdit::SaveToFile(const std::string& fileName) {
    SaveFileSafely(fileName, Text()); // raises before the change bar turns to "saved"
    // Only rows with the changed marker turn to saved; rows saved earlier keep their marker, and
    // untouched rows stay unmarked.
    for (int line = 0; line < lines(); ++line)
        if (markersAtLine(line) & (1u << kChangedMarker)) {
            markerDelete(line, kChangedMarker);
            markerAdd(line, kSavedMarker);
        }
}

// ---------------------------------------------------------------- positions

int TSynEdit::RowAtY(int y) const {
    const int height = std::max(1, static_cast<int>(SendScintilla(SCI_TEXTHEIGHT, 0UL)));
    const int first = static_cast<int>(SendScintilla(SCI_GETFIRSTVISIBLELINE));
    const int visible = first + (y < 0 ? -1 : y / height);
    if (visible < 0) return 0;
    const int lineCount = std::max(1, lines());
    const int lastVisible = static_cast<int>(
        SendScintilla(SCI_VISIBLEFROMDOCLINE, static_cast<unsigned long>(lineCount - 1)));
    if (visible > lastVisible) return lineCount + (visible - lastVisible);
    return static_cast<int>(
               SendScintilla(SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(visible))) +
           1;
}

// Columns go on past the end of a line as if it were filled with spaces; rows below the text give
// column 1.
TRowColumn TSynEdit::PixelsToRowColumn(QPoint p) const {
    const int row = std::max(1, RowAtY(p.y()));
    if (row > std::max(1, lines())) return {row, 1};
    const long lineStart = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(row - 1));
    const long lineEnd = SendScintilla(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(row - 1));
    const int lineY = static_cast<int>(SendScintilla(SCI_POINTYFROMPOSITION, 0UL, lineStart));
    const int endX = static_cast<int>(SendScintilla(SCI_POINTXFROMPOSITION, 0UL, lineEnd));
    const int chars = static_cast<int>(
        SendScintilla(SCI_COUNTCHARACTERS, static_cast<unsigned long>(lineStart), lineEnd));
    if (p.x() >= endX) {
        const int space =
            std::max(1, static_cast<int>(SendScintilla(SCI_TEXTWIDTH, STYLE_DEFAULT, " ")));
        // With 5 characters ending at x 100 and a space 8 wide, x 117 gives 5 + 1 + 17 / 8 =
        // column 8.
        return {row, chars + 1 + (p.x() - endX) / space};
    }
    long pos =
        SendScintilla(SCI_CHARPOSITIONFROMPOINT, static_cast<unsigned long>(std::max(0, p.x())),
                      static_cast<long>(lineY));
    // Keeps the position inside the row found from y, so the count that follows measures this line
    // and nothing outside it.
    pos = std::clamp(pos, lineStart, lineEnd);
    return {row, static_cast<int>(SendScintilla(SCI_COUNTCHARACTERS,
                                                static_cast<unsigned long>(lineStart), pos)) +
                     1};
}

// Walks the characters by the length their lead byte announces. In "a", a three-byte character,
// "b", column 3 stops at i = 4 and gives byte 5. Columns past the end add one byte each: column 6
// of the same text ends at i = 5, col = 4 and gives 5 + 1 + 2 = 8.
int TSynEdit::ColumnToBytePos(std::string_view text, int column) {
    if (column < 1) return column;
    int col = 1;
    std::size_t i = 0;
    while (i < text.size() && col < column) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 1;
        // A character cut off at the end of the text takes only the bytes that are there, so i
        // never passes the size.
        i += std::min(len, text.size() - i);
        ++col;
    }
    return static_cast<int>(i) + 1 + (column - col);
}

TRowColumn TSynEdit::CaretXY() const {
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    const long start = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long pos = positionFromLineIndex(line, index);
    return {line + 1, static_cast<int>(SendScintilla(SCI_COUNTCHARACTERS,
                                                     static_cast<unsigned long>(start), pos)) +
                          1};
}

// Row and column are pulled into range, not refused: row 0 goes to the first line and a row past
// the text to the last.
void TSynEdit::SetCaretXY(TRowColumn rc) {
    const int line = std::clamp(rc.Row - 1, 0, std::max(0, lines() - 1));
    const long start = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long end = SendScintilla(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
    long pos = SendScintilla(SCI_POSITIONRELATIVE, static_cast<unsigned long>(start),
                             static_cast<long>(std::max(0, rc.Column - 1)));
    if (pos == 0 && rc.Column > 1 && start != 0) pos = end; // beyond the document
    // Counting characters from the line's start can run on into the following lines; the clamp
    // brings the caret back to the end of its own line.
    pos = std::clamp(pos, start, end);
    SendScintilla(SCI_GOTOPOS, static_cast<unsigned long>(pos));
}

// ---------------------------------------------------------------- bookmarks

void TSynEdit::SetBookmark(int n, int column, int row) {
    if (n < 0 || n >= kBookmarkCount) return;
    // The range check comes before the old mark is cleared, so an ignored call leaves the bookmark
    // where it was. With LineCount at 0, an empty document takes no bookmarks.
    if (row < 1 || row > LineCount()) return;
    ClearBookmark(n);
    // The marker handle follows the line through edits above it, while the column is stored as a
    // plain number and is not adjusted when the line's text changes.
    bookmarks_[static_cast<std::size_t>(n)] = {markerAdd(row - 1, n), column};
}

void TSynEdit::ClearBookmark(int n) {
    if (n < 0 || n >= kBookmarkCount) return;
    auto& b = bookmarks_[static_cast<std::size_t>(n)];
    if (b.handle >= 0) markerDeleteHandle(b.handle);
    b = {};
}

bool TSynEdit::GetBookmark(int n, int& column, int& row) const {
    if (n < 0 || n >= kBookmarkCount) return false;
    const auto& b = bookmarks_[static_cast<std::size_t>(n)];
    if (b.handle < 0) return false;
    // The row is looked up from the marker on each call, not stored. A marker that no longer
    // exists gives -1, and column and row are then left untouched.
    const int line = markerLine(b.handle);
    if (line < 0) return false;
    row = line + 1;
    column = b.column;
    return true;
}

void TSynEdit::GotoBookmark(int n) {
    int column = 0, row = 0;
    if (!GetBookmark(n, column, row)) return;
    SetCaretXY({row, std::max(1, column)});
    // Opens the fold around the row if needed, so the caret does not end up on a hidden line.
    ensureLineVisible(row - 1);
}

void TSynEdit::SetBookmarkImages(const TImageList& images) {
    // With fewer than ten images the remaining markers keep the look they had.
    for (int n = 0; n < kBookmarkCount && n < static_cast<int>(images.size()); ++n)
        markerDefine(images[static_cast<std::size_t>(n)], n);
    const int w = images.empty() ? 16 : images.front().width() + 6;
    setMarginWidth(MarksMargin, w);
    // The number margin takes what the other margins leave, so it must be worked out again after
    // the marks margin changes.
    SetGutterWidth(gutterWidth_);
}

// ---------------------------------------------------------------- appearance

void TSynEdit::SetHighlighter(TSynCustomHighlighter* h) {
    highlighter_ = h;
    ApplyLook(); // the lexer takes its styles when it is attached
    setLexer(h ? h->Lexer() : nullptr);
    setFolding(BoxedTreeFoldStyle, FoldMargin);
    // Runs a second time because the line height and number width can be measured with the new
    // lexer's styles only once it is attached.
    ApplyLook();
    UpdateFrames();
}

void TSynEdit::Repaint() {
    ApplyLook();
    if (lexer()) recolor();
    UpdateFrames();
    viewport()->update();
}

// Rebuilds the frame lines from nothing: clears them, has the whole text styled, then finds runs
// of bytes whose style has a frame colour and fills each run with that colour's indicator.
void TSynEdit::UpdateFrames() {
    // Clearing the flag also cancels a queued redraw, because the timer does nothing when it finds
    // the flag down.
    framesPending_ = false;
    const auto framed = highlighter_ ? highlighter_->FramedStyles()
                                     : std::vector<TSynCustomHighlighter::FramedStyle>{};
    // One indicator per frame colour, drawn as a line under the text of the framed styles.
    std::vector<TColor> colors;
    for (const auto& f : framed)
        if (std::find(colors.begin(), colors.end(), f.color) == colors.end())
            colors.push_back(f.color);
    const long length = SendScintilla(SCI_GETLENGTH);
    // All frame indicators are cleared before the early return below, so the old lines vanish when
    // the new highlighter frames nothing.
    for (int i = 0; i < kFrameIndicatorCount; ++i) {
        SendScintilla(SCI_SETINDICATORCURRENT,
                      static_cast<unsigned long>(kFirstFrameIndicator + i));
        SendScintilla(SCI_INDICATORCLEARRANGE, 0UL, length);
    }
    if (framed.empty() || length == 0) return;
    SendScintilla(SCI_COLOURISE, 0UL, -1L); // styles exist only where the view has been drawn
    std::array<int, 256> indicatorOfStyle;
    indicatorOfStyle.fill(-1);
    for (const auto& f : framed) {
        const auto c = std::find(colors.begin(), colors.end(), f.color) - colors.begin();
        // There are four indicators, one per distinct colour; styles with a fifth colour or later
        // get no line.
        if (c >= kFrameIndicatorCount || f.style < 0 || f.style > 255) continue;
        indicatorOfStyle[static_cast<std::size_t>(f.style)] =
            kFirstFrameIndicator + static_cast<int>(c);
    }
    for (std::size_t c = 0; c < colors.size() && c < kFrameIndicatorCount; ++c) {
        const auto indicator =
            static_cast<unsigned long>(kFirstFrameIndicator + static_cast<int>(c));
        SendScintilla(SCI_INDICSETSTYLE, indicator, static_cast<long>(INDIC_PLAIN));
        SendScintilla(SCI_INDICSETFORE, indicator, ToQColor(colors[c], Qt::black));
        SendScintilla(SCI_INDICSETALPHA, indicator, 255L);
        SendScintilla(SCI_INDICSETUNDER, indicator, 1L);
    }
    long runStart = 0;
    int runIndicator = -1;
    // Goes one step past the end, where the indicator counts as -1, so a run reaching the last
    // byte is closed too. If bytes 4 to 6 are framed, the run starts at pos 4 and is filled at pos
    // 7 with length 3.
    for (long pos = 0; pos <= length; ++pos) {
        const int indicator =
            pos < length
                ? indicatorOfStyle[static_cast<std::size_t>(
                      SendScintilla(SCI_GETSTYLEAT, static_cast<unsigned long>(pos)) & 0xFF)]
                : -1;
        if (indicator == runIndicator) continue;
        if (runIndicator >= 0) {
            SendScintilla(SCI_SETINDICATORCURRENT, static_cast<unsigned long>(runIndicator));
            SendScintilla(SCI_INDICATORFILLRANGE, static_cast<unsigned long>(runStart),
                          pos - runStart);
        }
        runStart = pos;
        runIndicator = indicator;
    }
}

// Many changes in one go, such as a load, lead to a single redraw after control returns to the
// event loop. The timer is bound to this object and does not fire once the editor is destroyed.
void TSynEdit::ScheduleFrames() {
    if (framesPending_) return;
    framesPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (framesPending_) UpdateFrames();
    });
}

void TSynEdit::SetEditorFont(const QFont& font) {
    font_ = font;
    ApplyLook();
}

void TSynEdit::SetColor(TColor c) {
    color_ = c;
    ApplyLook();
}

void TSynEdit::SetFontColor(TColor c) {
    fontColor_ = c;
    ApplyLook();
}

void TSynEdit::ApplyLook() {
    // Scintilla sizes fonts in points; the window descriptions give pixels.
    QFont f = font_;
    if (f.pixelSize() > 0) {
        // 13 pixels at 96 dpi become 13 * 72 / 96 = 9.75 points. A font given in points has
        // pixelSize -1 and is used as it is.
        const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
        f.setPointSizeF(f.pixelSize() * 72.0 / dpi);
    }
    const QColor paper = ToQColor(color_, Qt::white);
    const QColor text = ToQColor(fontColor_, Qt::black);
    if (highlighter_) {
        highlighter_->ApplyLook(f, paper, text);
    } else {
        // Without a lexer the editor's own default style is the look; with one, these would
        // reset the lexer's styles.
        setFont(f);
        setPaper(paper);
        setColor(text);
    }
    setCaretForegroundColor(text);
    setMarginsFont(f);
    // The margins follow the paper: below half lightness they take a lighter shade of it with
    // light digits, otherwise fixed greys.
    const bool dark = paper.lightness() < 128;
    setMarginsBackgroundColor(dark ? paper.lighter(250) : QColor(240, 240, 240));
    setMarginsForegroundColor(dark ? QColor(180, 180, 180) : QColor(110, 110, 110));
    setFoldMarginColors(dark ? paper.lighter(250) : QColor(240, 240, 240),
                        dark ? paper.lighter(250) : QColor(240, 240, 240));
    SendScintilla(SCI_SETFONTQUALITY, SC_EFF_QUALITY_NON_ANTIALIASED);
    // These two measure text, so they come after the fonts have been set.
    KeepLineHeight();
    UpdateNumberMargin();
}

void TSynEdit::KeepLineHeight() {
    // With the same font, the keyword highlighter's lines came out a pixel taller than the
    // Pascal highlighter's on a real display: the text jumped under the mouse, which then rested
    // on another line and switched the highlighters back and forth. Every highlighter gets the
    // line height the font had with the first one.
    SendScintilla(SCI_SETEXTRADESCENT, 0L);
    const int height = static_cast<int>(SendScintilla(SCI_TEXTHEIGHT, 0UL));
    // A new height is recorded when a lexer is attached and either none is known or the font has
    // changed. Without a lexer nothing is recorded and no correction is applied.
    if (!lexer() || lineHeightFont_ != font_ || lineHeight_ <= 0) {
        if (lexer()) {
            lineHeight_ = height;
            lineHeightFont_ = font_;
        }
        return;
    }
    // If the first highlighter gave 17 pixels and this one gives 18, the extra is -1 and the lines
    // stay 17 high.
    SendScintilla(SCI_SETEXTRADESCENT, static_cast<long>(lineHeight_ - height));
}

// The width is a wish for the whole gutter, not a fixed size: GutterWidth can report more when the
// row numbers need it.
void TSynEdit::SetGutterWidth(int width) {
    gutterWidth_ = width;
    UpdateNumberMargin();
}

int TSynEdit::GutterWidth() const {
    int w = 0;
    for (int m = MarksMargin; m <= FoldMargin; ++m)
        w += marginWidth(m);
    return w;
}

void TSynEdit::UpdateNumberMargin() {
    // Two digits at least; the numbers part grows when the rows need more.
    setMarginWidth(ChangeMargin, 5);
    setMarginWidth(FoldMargin, 14);
    const int digits = std::max(2, static_cast<int>(QString::number(std::max(1, lines())).size()));
    const int needed = static_cast<int>(SendScintilla(SCI_TEXTWIDTH, STYLE_LINENUMBER,
                                                      QByteArray(digits, '9').constData())) +
                       8;
    // With 68 in all, a marks margin of 20, 5 for the change bar and 14 for folding, 29 pixels are
    // left. If a digit is 7 wide, two digits need 22 and the 29 stands, while four need 36 and the
    // gutter grows to 75.
    const int rest = gutterWidth_ - marginWidth(MarksMargin) - marginWidth(ChangeMargin) -
                     marginWidth(FoldMargin);
    setMarginWidth(NumbersMargin, std::max(needed, rest));
}

// True for both kinds of mark; saved tells them apart. For a row outside the text the result is
// false and saved is not written.
bool TSynEdit::RowChanged(int row, bool* saved) const {
    if (row < 1 || row > lines()) return false;
    const unsigned mask = markersAtLine(row - 1);
    if (saved) *saved = (mask & (1u << kSavedMarker)) != 0;
    return (mask & ((1u << kChangedMarker) | (1u << kSavedMarker))) != 0;
}

void TSynEdit::TextModified(int position, int type, int linesAdded) {
    if (!(type & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT))) return;
    // Comes before the tracking check because text set by the program needs its frame lines as
    // well.
    ScheduleFrames();
    if (!trackChanges_) return;
    const int first =
        static_cast<int>(SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(position)));
    const int last = first + std::max(0, linesAdded);
    for (int line = first; line <= last && line < lines(); ++line) {
        const unsigned mask = markersAtLine(line);
        // A row carries one of the two marks at a time, so editing a saved row turns it back to
        // changed.
        if (mask & (1u << kSavedMarker)) markerDelete(line, kSavedMarker);
        if (!(mask & (1u << kChangedMarker))) markerAdd(line, kChangedMarker);
    }
}

// ---------------------------------------------------------------- events

void TSynEdit::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // The callbacks run before the base class handles the press, so they see the caret and
    // selection as they were before the click.
    if (OnMouseDown) OnMouseDown(e->button(), e->modifiers(), p.x(), p.y());
    // The fold margin is left out, so clicks on the fold boxes do not reach OnGutterClick.
    const int gutterClickWidth =
        marginWidth(MarksMargin) + marginWidth(NumbersMargin) + marginWidth(ChangeMargin);
    if (p.x() < gutterClickWidth && OnGutterClick) {
        const int row = RowAtY(p.y());
        // The row may lie outside the text, hence the range check before asking for markers. Only
        // bookmark bits count as a mark; the change bar's do not.
        const bool mark =
            row >= 1 && row <= lines() && (markersAtLine(row - 1) & ((1u << kBookmarkCount) - 1));
        OnGutterClick(p.x(), p.y(), row, mark);
    }
    QsciScintilla::mousePressEvent(e);
}

void TSynEdit::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (OnMouseMove) OnMouseMove(e->modifiers(), p.x(), p.y());
    QsciScintilla::mouseMoveEvent(e);
}

void TSynEdit::wheelEvent(QWheelEvent* e) {
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(e->modifiers(), e->angleDelta().y(), e->position().toPoint(), handled);
    if (handled) {
        e->accept();
        return;
    }
    QsciScintilla::wheelEvent(e);
}

// Ctrl with a digit jumps to that bookmark and Ctrl+Shift sets it at the caret. Comparing the
// modifiers exactly leaves combinations with Alt to the base class.
void TSynEdit::keyPressEvent(QKeyEvent* e) {
    const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        int digit = -1;
        const quint32 scan = e->nativeScanCode();
        // The key's position is tried first, as it does not depend on Shift or the keyboard
        // layout: code 12 gives 12 - 9 = 3, and 19 is the 0 key at the end of the row.
        if (scan >= 10 && scan <= 19)
            digit = scan == 19 ? 0 : static_cast<int>(scan) - 9; // X11 keycodes of 1..0
        else if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9)
            digit = e->key() - Qt::Key_0;
        else {
            // Shifted digits on a US layout.
            static const int shifted[] = {Qt::Key_ParenRight,  Qt::Key_Exclam,    Qt::Key_At,
                                          Qt::Key_NumberSign,  Qt::Key_Dollar,    Qt::Key_Percent,
                                          Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk,
                                          Qt::Key_ParenLeft};
            for (int d = 0; d < 10; ++d)
                if (e->key() == shifted[d]) digit = d;
        }
        if (digit >= 0) {
            if (mods & Qt::ShiftModifier) {
                const TRowColumn caret = CaretXY();
                SetBookmark(digit, caret.Column, caret.Row);
            } else {
                GotoBookmark(digit);
            }
            e->accept();
            return;
        }
    }
    QsciScintilla::keyPressEvent(e);
}

void TSynEdit::contextMenuEvent(QContextMenuEvent* e) {
    if (PopupMenu) {
        // popup returns at once, so the menu must outlive this call; the editor only holds a
        // pointer to it.
        PopupMenu->popup(e->globalPos());
        e->accept();
        return;
    }
    QsciScintilla::contextMenuEvent(e);
}

// The list is also empty when OnDropFiles is not set, so the drag handlers fall back to the
// editor's own text dragging, and dropEvent may call OnDropFiles without testing it.
std::vector<std::string> TSynEdit::DroppedFiles(const QMimeData* data) const {
    std::vector<std::string> files;
    if (!OnDropFiles || !data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(ToStdString(url.toLocalFile()));
    return files;
}

void TSynEdit::dragEnterEvent(QDragEnterEvent* e) {
    if (!DroppedFiles(e->mimeData()).empty()) {
        e->acceptProposedAction();
        return;
    }
    QsciScintilla::dragEnterEvent(e);
}

// Must accept the same data as dragEnterEvent; otherwise the base class would decide about the
// files during the move and could refuse the drop.
void TSynEdit::dragMoveEvent(QDragMoveEvent* e) {
    if (!DroppedFiles(e->mimeData()).empty()) {
        e->acceptProposedAction();
        return;
    }
    QsciScintilla::dragMoveEvent(e);
}

void TSynEdit::dropEvent(QDropEvent* e) {
    auto files = DroppedFiles(e->mimeData());
    if (!files.empty()) {
        e->acceptProposedAction();
        OnDropFiles(files);
        return;
    }
    QsciScintilla::dropEvent(e);
}

} // namespace nelvora::qt
