/*
 * Two lexers that give the editor its colours: one uses QScintilla's Pascal lexer and maps named
 * attributes onto its styles, the other marks a list of object words in any text. In both,
 * ApplyLook writes the font, paper and text colour into the lexer's styles, with attributes
 * overriding them where they set a colour. Changing an attribute or the word list does not redraw
 * anything by itself; the editor has to apply the look and recolour.
 */
#include "SynHighlighter.h"

#include "QtConvert.h"
#include "StrUtils.h"

#include <Qsci/qsciscintilla.h>

namespace nelvora::qt {
namespace {

// Covers ASCII only. The bytes of a multi-byte UTF-8 character count as no word character, so an
// object word written directly beside Japanese text still matches as a whole word.
bool IsWordChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes single bytes and leaves those from 128 up alone, so lengths stay equal and the text can
// be compared byte by byte.
unsigned char AsciiUpper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Sets all four flags from style, so a bold or italic base font does not pass these on.
QFont StyledFont(const QFont& base, int style) {
    QFont f = base;
    f.setBold(style & fsBold);
    f.setItalic(style & fsItalic);
    f.setUnderline(style & fsUnderline);
    f.setStrikeOut(style & fsStrikeOut);
    return f;
}

// One attribute can cover several lexer styles; a colour of clNone falls back to the editor's own
// text or paper colour.
void ApplyAttribute(QsciLexer& lexer, const TSynHighlighterAttributes& a, const QFont& font,
                    const QColor& paper, const QColor& text) {
    for (int s : a.lexerStyles) {
        lexer.setColor(ToQColor(a.Foreground, text), s);
        lexer.setPaper(ToQColor(a.Background, paper), s);
        lexer.setFont(StyledFont(font, a.Style), s);
    }
}

} // namespace

TSynPasSyn::TSynPasSyn(QObject* parent) : QsciLexerPascal(parent) {
    using P = QsciLexerPascal;
    // The order is the order of the sections in the colour files.
    attributes_ = {
        {"Assembler", clNone, clNone, 0, 0, clNone, {P::Asm}},
        {"Comment",
         clNone,
         clGreen,
         fsBold,
         0,
         clNone,
         {P::Comment, P::CommentParenthesis, P::CommentLine}},
        {"Directive",
         clNone,
         clTeal,
         fsItalic,
         0,
         clNone,
         {P::PreProcessor, P::PreProcessorParenthesis}},
        {"Identifier", clNone, clNone, 0, 0, clNone, {P::Identifier}},
        {"Reserved_Word", clNone, clNavy, fsBold, 0, clNone, {P::Keyword}},
        {"Number", clNone, clPurple, 0, 0, clTeal, {P::Number, P::HexNumber}},
        {"Space", clNone, clNone, 0, 0, clNone, {P::Default}},
        {"String",
         clNone,
         clBlue,
         0,
         0,
         clNone,
         {P::SingleQuotedString, P::UnclosedString, P::Character}},
        {"Symbol", clNone, clNone, 0, 0, clNone, {P::Operator}},
    };
    setFoldComments(true);
    // Blank lines after a folded block stay visible and are not hidden with it.
    setFoldCompact(false);
}

// The pointer leads into attributes_, so a change made through it is picked up by the next
// ApplyLook. An unknown name gives nullptr.
TSynHighlighterAttributes* TSynPasSyn::AttributeByName(const std::string& storedName) {
    for (auto& a : attributes_)
        if (SameText(a.StoredName, storedName)) return &a;
    return nullptr;
}

void TSynPasSyn::ApplyLook(const QFont& font, const QColor& paper, const QColor& text) {
    setDefaultFont(font);
    setDefaultPaper(paper);
    setDefaultColor(text);
    for (const auto& a : attributes_)
        ApplyAttribute(*this, a, font, paper, text);
}

// Gives one entry per lexer style, not per attribute: a framed attribute with two styles yields
// two entries of the same colour.
std::vector<TSynCustomHighlighter::FramedStyle> TSynPasSyn::FramedStyles() const {
    std::vector<FramedStyle> framed;
    for (const auto& a : attributes_)
        if (a.FrameColor != clNone)
            for (int s : a.lexerStyles)
                framed.push_back({s, a.FrameColor});
    return framed;
}

TSynAnySyn::TSynAnySyn(QObject* parent) : QsciLexerCustom(parent) {
    // Printable ASCII without the space counts as identifier characters, so by default a run
    // reaches from one blank to the next and includes operators and quotes.
    for (int c = '!'; c <= '~'; ++c)
        identChars_[c] = true;
    identChars_[127] = true;
    ObjectAttri = {"Object", clYellow, clRed, fsBold, 0, clNone, {Object}};
}

// Replaces the whole set and does not add to it; an empty string leaves no identifier characters,
// and then no object word is found.
void TSynAnySyn::SetIdentChars(const std::string& chars) {
    for (bool& b : identChars_)
        b = false;
    for (unsigned char c : chars)
        identChars_[c] = true;
}

QString TSynAnySyn::description(int style) const {
    switch (style) {
    case Default: return QStringLiteral("Default");
    case Object: return QStringLiteral("Object");
    default: return {};
    }
}

void TSynAnySyn::styleText(int start, int end) {
    QsciScintilla* ed = editor();
    if (!ed || end <= start) return;
    // Start at the beginning of the line, so no token is cut in two.
    int line = 0, index = 0;
    ed->lineIndexFromPosition(start, &line, &index);
    start = ed->positionFromLineIndex(line, 0);
    QByteArray bytes = ed->bytes(start, end);
    bytes.truncate(end - start); // without the terminating NUL
    std::vector<std::string> objects;
    // Empty words are left out because a length of 0 means "no match" in objectAt. The rest are
    // put in upper case once here, and the text is raised byte by byte while comparing.
    for (const auto& o : Objects)
        if (!o.empty()) objects.push_back(UpperCase(o));
    startStyling(start);
    const int n = static_cast<int>(bytes.size());
    const auto at = [&](int k) { return static_cast<unsigned char>(bytes[k]); };
    // The object word at k, matched as a whole word: what comes before and after it is no
    // letter, digit or "_" (where the word itself begins or ends with one). A run of identifier
    // characters such as f=880.0;//"f" thus holds the word f twice, as a reader sees it.
    const auto objectAt = [&](int k, int end) -> int {
        if (k > 0 && IsWordChar(at(k - 1)) && IsWordChar(at(k))) return 0;
        // The first word in the list that fits wins, so with "f" before "f.x" the text "f.x" has
        // only its "f" marked.
        for (const std::string& o : objects) {
            const int len = static_cast<int>(o.size());
            if (k + len > end) continue;
            bool same = true;
            for (int m = 0; m < len && same; ++m)
                same = AsciiUpper(at(k + m)) == static_cast<unsigned char>(o[m]);
            if (!same) continue;
            if (k + len < n && IsWordChar(at(k + len)) && IsWordChar(at(k + len - 1))) continue;
            return len;
        }
        return 0;
    };
    int plain = 0; // bytes waiting to be styled plain
    int i = 0;
    // Each byte is styled exactly once and in order, as setStyling moves on from where the last
    // call ended. With the word "f", the text "if f" collects 3 plain bytes, since the first f
    // follows a letter, then styles 3 as Default and 1 as Object.
    while (i < n) {
        int j = i;
        while (j < n && identChars_[at(j)] == identChars_[at(i)])
            ++j;
        if (!identChars_[at(i)]) {
            plain += j - i;
        } else {
            // Within a run the search moves on one byte after a miss and past the whole word after
            // a match, so matches never overlap.
            for (int k = i; k < j;) {
                const int len = objectAt(k, j);
                if (len == 0) {
                    ++plain;
                    ++k;
                    continue;
                }
                if (plain) setStyling(plain, Default);
                plain = 0;
                setStyling(len, Object);
                k += len;
            }
        }
        i = j;
    }
    if (plain) setStyling(plain, Default);
}

void TSynAnySyn::ApplyLook(const QFont& font, const QColor& paper, const QColor& text) {
    setDefaultFont(font);
    setDefaultPaper(paper);
    setDefaultColor(text);
    setFont(font, Default);
    setPaper(paper, Default);
    setColor(text, Default);
    // Comes after the general defaults, so the object style keeps its own colours and takes paper
    // or text only where it has none.
    ApplyAttribute(*this, ObjectAttri, font, paper, text);
}

} // namespace nelvora::qt
