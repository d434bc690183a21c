#include "SynHighlighter.h"

#include "QtConvert.h"
#include "StrUtils.h"

#include <Qsci/qsciscintilla.h>

namespace nelvora::qt {
namespace {

QFont StyledFont(const QFont& base, int style) {
    QFont f = base;
    f.setBold(style & fsBold);
    f.setItalic(style & fsItalic);
    f.setUnderline(style & fsUnderline);
    f.setStrikeOut(style & fsStrikeOut);
    return f;
}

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
    setFoldCompact(false);
}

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

TSynAnySyn::TSynAnySyn(QObject* parent) : QsciLexerCustom(parent) {
    for (int c = '!'; c <= '~'; ++c)
        identChars_[c] = true;
    identChars_[127] = true;
    ObjectAttri = {"Object", clYellow, clRed, fsBold, 0, clNone, {Object}};
}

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
    for (const auto& o : Objects)
        objects.push_back(UpperCase(o));
    startStyling(start);
    int i = 0;
    const int n = static_cast<int>(bytes.size());
    while (i < n) {
        int j = i;
        if (identChars_[static_cast<unsigned char>(bytes[i])]) {
            while (j < n && identChars_[static_cast<unsigned char>(bytes[j])])
                ++j;
            const std::string token =
                UpperCase(std::string_view(bytes.constData() + i, static_cast<std::size_t>(j - i)));
            bool isObject = false;
            for (const auto& o : objects)
                if (!o.empty() && o == token) isObject = true;
            setStyling(j - i, isObject ? Object : Default);
        } else {
            while (j < n && !identChars_[static_cast<unsigned char>(bytes[j])])
                ++j;
            setStyling(j - i, Default);
        }
        i = j;
    }
}

void TSynAnySyn::ApplyLook(const QFont& font, const QColor& paper, const QColor& text) {
    setDefaultFont(font);
    setDefaultPaper(paper);
    setDefaultColor(text);
    setFont(font, Default);
    setPaper(paper, Default);
    setColor(text, Default);
    ApplyAttribute(*this, ObjectAttri, font, paper, text);
}

} // namespace nelvora::qt
