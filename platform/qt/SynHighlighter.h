#pragma once
// The two highlighters of the editor: the Pascal highlighter, whose ordered attribute list is what
// the colour files store, and the keyword highlighter that marks the words of its object list.

#include "Graphics.h"

#include <Qsci/qscilexercustom.h>
#include <Qsci/qscilexerpascal.h>

#include <QColor>
#include <QFont>

#include <string>
#include <vector>

namespace nelvora::qt {

// Font style bits as the colour files store them.
enum TFontStyle : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TSynHighlighterAttributes {
    std::string StoredName; // section name in the colour files
    TColor Background = clNone;
    TColor Foreground = clNone;
    int Style = 0;     // TFontStyle bits
    int StyleMask = 0; // TFontStyle bits
    TColor FrameColor = clNone;
    std::vector<int> lexerStyles; // the lexer styles drawn with this attribute
};

// What the editor needs of any highlighter: its lexer, and a way to redraw it in the editor's
// font and colours (clNone in an attribute means "the editor's").
class TSynCustomHighlighter {
public:
    virtual ~TSynCustomHighlighter() = default;
    virtual QsciLexer* Lexer() = 0;
    virtual void ApplyLook(const QFont& font, const QColor& paper, const QColor& text) = 0;
    // The lexer styles drawn with a frame line at their bottom edge, with the line's colour.
    struct FramedStyle {
        int style;
        TColor color;
    };
    virtual std::vector<FramedStyle> FramedStyles() const { return {}; }
};

class TSynPasSyn : public QsciLexerPascal, public TSynCustomHighlighter {
    Q_OBJECT
public:
    explicit TSynPasSyn(QObject* parent = nullptr);

    int AttrCount() const { return static_cast<int>(attributes_.size()); }
    TSynHighlighterAttributes& Attribute(int i) {
        return attributes_.at(static_cast<std::size_t>(i));
    }
    const TSynHighlighterAttributes& Attribute(int i) const {
        return attributes_.at(static_cast<std::size_t>(i));
    }
    TSynHighlighterAttributes* AttributeByName(const std::string& storedName);

    TSynHighlighterAttributes& CommentAttri() { return attributes_[1]; }
    TSynHighlighterAttributes& NumberAttri() { return attributes_[5]; }

    bool NestedComments = false;
    bool TypeHelpers = true;
    bool D4syntax = false;

    QsciLexer* Lexer() override { return this; }
    void ApplyLook(const QFont& font, const QColor& paper, const QColor& text) override;
    std::vector<FramedStyle> FramedStyles() const override;

private:
    std::vector<TSynHighlighterAttributes> attributes_;
};

// Tokens are runs of identifier characters; an object word (letter case ignored) standing as a
// whole word inside a token is drawn in the object style, everything else in the editor's plain
// style. "Whole word" stops at anything but letters, digits and "_", so the quoted word "fs"
// marks fs in fs:=cmd('fs') although "!" to "~" are all identifier characters.
class TSynAnySyn : public QsciLexerCustom, public TSynCustomHighlighter {
    Q_OBJECT
public:
    enum Styles { Default = 0, Object = 1 };
    explicit TSynAnySyn(QObject* parent = nullptr);

    std::vector<std::string> Objects;
    // Identifier characters: "!" to "~" and character 127 by default.
    bool IsIdentChar(unsigned char c) const { return identChars_[c]; }
    void SetIdentChars(const std::string& chars);

    TSynHighlighterAttributes ObjectAttri;

    const char* language() const override { return "AnySyn"; }
    QString description(int style) const override;
    void styleText(int start, int end) override;

    QsciLexer* Lexer() override { return this; }
    void ApplyLook(const QFont& font, const QColor& paper, const QColor& text) override;

private:
    bool identChars_[256] = {};
};

} // namespace nelvora::qt
