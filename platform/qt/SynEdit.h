#pragma once
// The code editor on QScintilla: its lines as a list of UTF-8 strings, file loading and saving,
// positions, ten bookmarks shown in the gutter, the gutter itself (marks, line numbers, change
// bar, folding), the active highlighter, and the mouse events the window reacts to.
//
// Rows and columns are 1-based; a column counts characters, so a Japanese character is one
// column and several bytes (ColumnToBytePos converts).

#include "Graphics.h"
#include "SynHighlighter.h"

#include <Qsci/qsciscintilla.h>

#include <QImage>
#include <QMenu>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::qt {

using TImageList = std::vector<QImage>;
// Ten bookmark pictures: a flag with the bookmark's digit.
TImageList MakeBookmarkImages(int size = 14);

struct TRowColumn {
    int Row;
    int Column;
    bool operator==(const TRowColumn&) const = default;
};

class TSynEdit : public QsciScintilla {
    Q_OBJECT
public:
    static constexpr int kBookmarkCount = 10;

    explicit TSynEdit(QWidget* parent = nullptr);

    // --- lines ---
    // An empty document and one holding a single empty line both count as no lines.
    int LineCount() const;
    std::string Line(int i) const; // 0-based, without its line break
    std::vector<std::string> Lines() const;
    std::string Text() const; // every line followed by "\n"
    void SetLines(std::span<const std::string> lines);
    void SetText(std::string_view text); // split at line breaks; a final break adds no line
    void AddLine(std::string_view line);
    void ClearLines();
    // UTF-8 text files; failures raise EFileError and leave the text as it was. A failed save
    // also leaves the file as it was, and the change bar unchanged.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    // --- positions ---
    TRowColumn PixelsToRowColumn(QPoint p) const; // rows beyond the text are > LineCount()
    static int ColumnToBytePos(std::string_view lineText, int column); // both 1-based
    TRowColumn CaretXY() const;
    void SetCaretXY(TRowColumn rc);

    // --- bookmarks ---
    void SetBookmark(int n, int column, int row); // moves it; a row outside the text is ignored
    void ClearBookmark(int n);
    bool GetBookmark(int n, int& column, int& row) const;
    void GotoBookmark(int n);
    void SetBookmarkImages(const TImageList& images);

    // --- highlighting and appearance ---
    void SetHighlighter(TSynCustomHighlighter* h); // not owned
    TSynCustomHighlighter* Highlighter() const { return highlighter_; }
    void Repaint(); // redraws with the highlighter's current attributes
    void SetEditorFont(const QFont& font);
    QFont EditorFont() const { return font_; }
    void SetColor(TColor c);
    TColor Color() const { return color_; }
    void SetFontColor(TColor c);
    TColor FontColor() const { return fontColor_; }
    void SetGutterWidth(int width);
    int GutterWidth() const;
    // Rows changed since the last load (true) or saved since (false); rows never changed absent.
    // Loading, SetLines and AddLine mark nothing: only the user's edits do.
    bool RowChanged(int row, bool* saved = nullptr) const;

    QMenu* PopupMenu = nullptr; // shown instead of the standard editing menu when set

    // --- events ---
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> OnMouseDown;
    std::function<void(Qt::KeyboardModifiers, int x, int y)> OnMouseMove;
    std::function<void(Qt::KeyboardModifiers, int delta, QPoint pos, bool& handled)> OnMouseWheel;
    std::function<void(int x, int y, int line, bool mark)> OnGutterClick;
    std::function<void(const std::vector<std::string>& fileNames)> OnDropFiles;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    enum Margin { MarksMargin = 0, NumbersMargin = 1, ChangeMargin = 2, FoldMargin = 3 };
    static constexpr int kChangedMarker = 20, kSavedMarker = 21;
    static constexpr int kFirstFrameIndicator = 8, kFrameIndicatorCount = 4; // container indicators

    void ApplyLook();
    // Draws the frame lines of the highlighter's framed styles (see FramedStyles) over the
    // whole text; text changes redo it once the event loop is idle.
    void UpdateFrames();
    void ScheduleFrames();
    void KeepLineHeight();
    void UpdateNumberMargin();
    void TextModified(int position, int type, int linesAdded);
    int RowAtY(int y) const;
    std::vector<std::string> DroppedFiles(const QMimeData* data) const;

    struct Bookmark {
        int handle = -1;
        int column = 0;
    };
    std::array<Bookmark, kBookmarkCount> bookmarks_{};
    TSynCustomHighlighter* highlighter_ = nullptr;
    QFont font_;
    TColor color_ = clWhite;
    TColor fontColor_ = clBlack;
    int gutterWidth_ = 68;
    bool trackChanges_ = true;
    bool framesPending_ = false;
    int lineHeight_ = 0; // with the first highlighter and lineHeightFont_
    QFont lineHeightFont_;
};

} // namespace nelvora::qt
