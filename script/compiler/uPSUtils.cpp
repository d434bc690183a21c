/*
 * Cuts Pascal-style script text into tokens and supplies string-list, name-hash and
 * text-conversion helpers. setText stores the text and calls next, which moves past the current
 * token, lets scanToken classify and measure the following one, then delivers, skips or reports
 * it. scanToken leaves the token position alone but advances row_ and lineStart_ over line breaks,
 * so next records both before each scan and puts them back after an error. Names are checked
 * against a sorted word table through a per-letter index built at compile time. On bad input the
 * integer conversions return the caller's default, while StrToFloat throws.
 */
#include "uPSUtils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <system_error>

namespace nelvora {

namespace {

// A new word needs an entry here at its sorted place as well as one in NELVORA_PS_TOKENS, and the
// word count must follow. A word that is a prefix of another sorts first, as CONST does before
// CONSTRUCTOR.
constexpr TPSReservedWord kReservedWords[] = {
    {"AND", TPSPasToken::tokAnd},
    {"ARRAY", TPSPasToken::tokArray},
    {"AS", TPSPasToken::tokAs},
    {"BEGIN", TPSPasToken::tokBegin},
    {"CASE", TPSPasToken::tokCase},
    {"CHR", TPSPasToken::tokChr},
    {"CLASS", TPSPasToken::tokClass},
    {"CONST", TPSPasToken::tokConst},
    {"CONSTRUCTOR", TPSPasToken::tokConstructor},
    {"DESTRUCTOR", TPSPasToken::tokDestructor},
    {"DIV", TPSPasToken::tokDiv},
    {"DO", TPSPasToken::tokDo},
    {"DOWNTO", TPSPasToken::tokDownto},
    {"ELSE", TPSPasToken::tokElse},
    {"END", TPSPasToken::tokEnd},
    {"EXCEPT", TPSPasToken::tokExcept},
    {"EXIT", TPSPasToken::tokExit},
    {"EXPORT", TPSPasToken::tokExport},
    {"EXTERNAL", TPSPasToken::tokExternal},
    {"FINALIZATION", TPSPasToken::tokFinalization},
    {"FINALLY", TPSPasToken::tokFinally},
    {"FOR", TPSPasToken::tokFor},
    {"FORWARD", TPSPasToken::tokForward},
    {"FUNCTION", TPSPasToken::tokFunction},
    {"GOTO", TPSPasToken::tokGoto},
    {"IF", TPSPasToken::tokIf},
    {"IMPLEMENTATION", TPSPasToken::tokImplementation},
    {"IN", TPSPasToken::tokIn},
    {"INHERITED", TPSPasToken::tokInherited},
    {"INITIALIZATION", TPSPasToken::tokInitialization},
    {"INTERFACE", TPSPasToken::tokInterface},
    {"IS", TPSPasToken::tokIs},
    {"LABEL", TPSPasToken::tokLabel},
    {"MOD", TPSPasToken::tokMod},
    {"NIL", TPSPasToken::tokNil},
    {"NOT", TPSPasToken::tokNot},
    {"OF", TPSPasToken::tokOf},
    {"OR", TPSPasToken::tokOr},
    {"ORD", TPSPasToken::tokOrd},
    {"OUT", TPSPasToken::tokOut},
    {"OVERRIDE", TPSPasToken::tokOverride},
    {"PRIVATE", TPSPasToken::tokPrivate},
    {"PROCEDURE", TPSPasToken::tokProcedure},
    {"PROGRAM", TPSPasToken::tokProgram},
    {"PROPERTY", TPSPasToken::tokProperty},
    {"PROTECTED", TPSPasToken::tokProtected},
    {"PUBLIC", TPSPasToken::tokPublic},
    {"PUBLISHED", TPSPasToken::tokPublished},
    {"RECORD", TPSPasToken::tokRecord},
    {"REPEAT", TPSPasToken::tokRepeat},
    {"SET", TPSPasToken::tokSet},
    {"SHL", TPSPasToken::tokShl},
    {"SHR", TPSPasToken::tokShr},
    {"THEN", TPSPasToken::tokThen},
    {"TO", TPSPasToken::tokTo},
    {"TRY", TPSPasToken::tokTry},
    {"TYPE", TPSPasToken::tokType},
    {"UNIT", TPSPasToken::tokUnit},
    {"UNTIL", TPSPasToken::tokUntil},
    {"USES", TPSPasToken::tokUses},
    {"VAR", TPSPasToken::tokVar},
    {"VIRTUAL", TPSPasToken::tokVirtual},
    {"WHILE", TPSPasToken::tokWhile},
    {"WITH", TPSPasToken::tokWith},
    {"XOR", TPSPasToken::tokXor},
};
static_assert(std::size(kReservedWords) == kReservedWordCount);
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords),
                             [](const TPSReservedWord& a, const TPSReservedWord& b) {
                                 return a.name < b.name;
                             }),
              "the reserved-word lookup takes the words of each first letter as one run, so the "
              "table is sorted by bytes");

// Both length limits are computed from the table (2 and 14 at present), so a shorter or longer
// word added there moves them without further edits.
constexpr std::size_t kShortestReservedWord =
    std::ranges::min(kReservedWords, {}, [](const TPSReservedWord& w) {
        return w.name.size();
    }).name.size();
constexpr std::size_t kLongestReservedWord =
    std::ranges::max(kReservedWords, {}, [](const TPSReservedWord& w) {
        return w.name.size();
    }).name.size();

// For each letter, the words of kReservedWords that start with it: [first, last).
struct LetterRange {
    // An index range into the table, so a byte is wide enough only while the table has at most 255
    // words. first == last means that no word starts with the letter.
    std::uint8_t first = 0, last = 0;
};
// Walks the sorted table once, opening a letter's range at its first word and stretching it with
// each further one. AND, ARRAY and AS give 'A' the range [0, 3), BEGIN gives 'B' [3, 4), and 'J'
// keeps the empty [0, 0). This works only because words with the same first letter are adjacent.
constexpr std::array<LetterRange, 26> MakeWordsByLetter() {
    std::array<LetterRange, 26> r{};
    for (std::size_t i = 0; i < std::size(kReservedWords); ++i) {
        // Each word must begin with an upper-case ASCII letter, or this index falls outside the 26
        // entries.
        LetterRange& l = r[static_cast<std::size_t>(kReservedWords[i].name[0] - 'A')];
        if (l.first == l.last) l.first = static_cast<std::uint8_t>(i);
        l.last = static_cast<std::uint8_t>(i + 1);
    }
    return r;
}
constexpr std::array<LetterRange, 26> kWordsByLetter = MakeWordsByLetter();

struct TokenInfo {
    std::string_view name;
    std::string_view word;
};
// Entries land in the order of the NELVORA_PS_TOKENS list and the numeric code is ignored here.
// TokenKindName indexes by code, so the list has to stay in ascending code order without gaps; the
// assertion below checks only the size.
constexpr TokenInfo kTokenInfo[] = {
#define NELVORA_PS_TOKEN_INFO(name, code, word) {#name, word},
    NELVORA_PS_TOKENS(NELVORA_PS_TOKEN_INFO)
#undef NELVORA_PS_TOKEN_INFO
};
static_assert(std::size(kTokenInfo) == kLastReservedWord + 1);

// The character tests take unsigned char, so bytes from 128 up compare as large values and match
// none of the ASCII ranges.
constexpr bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr bool IsIdentChar(unsigned char c) {
    return IsLetter(c) || IsDigit(c) || c == '_';
}
constexpr bool IsWhitespace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One below the 32-bit maximum, because scanToken looks at p + 1 even when p is already the end of
// the text. With a longer text that sum could wrap to 0 and read the first byte again.
constexpr std::uint32_t kMaxTextLength = std::numeric_limits<std::uint32_t>::max() - 1;

} // namespace

// The bound check covers a kind cast from a number above 95, which gets an empty name. The
// returned view points at a string literal and stays valid for the whole run.
std::string_view TokenKindName(TPSPasToken kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < std::size(kTokenInfo) ? kTokenInfo[i].name : std::string_view{};
}

const TPSReservedWord (&ReservedWords())[kReservedWordCount] {
    return kReservedWords;
}

// The name must already be upper-case. "BEGIN" selects the range [3, 4) and needs one comparison,
// "begin" fails the letter test, and "Begin" passes it but matches no word, so both of those come
// back as tokIdentifier.
TPSPasToken LookupReservedWord(std::string_view upperName) {
    // Every compile scans the declarations of the whole built-in library, so this runs for
    // each of their identifiers: the words starting with the name's letter (three on average)
    // are compared, shortest test first. Anything else (a digit, '_', a longer name) is an
    // identifier at once.
    if (upperName.size() < kShortestReservedWord || upperName.size() > kLongestReservedWord)
        return TPSPasToken::tokIdentifier;
    const auto letter = static_cast<unsigned char>(upperName[0]);
    if (letter < 'A' || letter > 'Z') return TPSPasToken::tokIdentifier;
    const auto [first, last] = kWordsByLetter[letter - 'A'];
    for (std::uint8_t i = first; i < last; ++i)
        if (kReservedWords[i].name == upperName) return kReservedWords[i].kind;
    return TPSPasToken::tokIdentifier;
}

// ---- TPSPascalParser -------------------------------------------------------------------------

void TPSPascalParser::setText(std::string_view text) {
    // The text ends at its first zero byte, as the scanner reads it; keeping only that much
    // also keeps every position within 32 bits.
    auto zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.size() > kMaxTextLength) text = text.substr(0, kMaxTextLength);
    text_.assign(text);
    // Position and length both start at 0, so the advance at the top of next's loop leaves the
    // first scan at the start of the text. The counters have to be reset before that call, as next
    // reads them.
    tokenPos_ = 0;
    tokenLen_ = 0;
    tokenKind_ = TPSPasToken::tokEndOfText;
    lineStart_ = 0;
    row_ = 1;
    tokenLineStart_ = 0;
    tokenRow_ = 1;
    tokenText_.clear();
    tokenVerbatim_.clear();
    next();
}

// Changes row_ and lineStart_, so a scan must call it once per break and then step over the whole
// returned length. Stepping one byte into a CR LF pair would count the LF as a second line.
std::uint32_t TPSPascalParser::lineBreakAt(std::uint32_t p) {
    unsigned char c = at(p);
    std::uint32_t len = 0;
    if (c == '\r')
        len = at(p + 1) == '\n' ? 2 : 1;
    else if (c == '\n')
        len = 1;
    if (len) {
        ++row_;
        lineStart_ = p + len;
    }
    return len;
}

// Classifies the token at p by its first byte and measures it without touching the tokenPos_ or
// tokenText_ group of fields. The only state it changes is the line counters, through lineBreakAt,
// in the tokens that may span lines: whitespace and the two bracketed comment forms.
TPSPascalParser::Scan TPSPascalParser::scanToken(std::uint32_t p) {
    using enum TPSPasToken;
    using enum TPSParserErrorKind;
    const unsigned char c = at(p);
    const unsigned char c1 = at(p + 1);
    auto one = [](TPSPasToken k) { return Scan{k, 1, lexNone}; };
    auto two = [](TPSPasToken k) { return Scan{k, 2, lexNone}; };

    // setText cuts the text at its first zero byte, so a zero from at() can only mean the end. The
    // length of 0 makes further calls of next stay here and deliver tokEndOfText again.
    if (c == 0) return {tokEndOfText, 0, lexNone};

    if (IsWhitespace(c)) {
        std::uint32_t q = p;
        while (IsWhitespace(at(q))) {
            std::uint32_t br = lineBreakAt(q);
            q += br ? br : 1;
        }
        return {tokWhitespace, q - p, lexNone};
    }

    if (IsLetter(c) || c == '_') {
        std::uint32_t q = p + 1;
        while (IsIdentChar(at(q)))
            ++q;
        // Upper-cased on the stack: a name longer than every reserved word is none of them.
        const std::uint32_t n = q - p;
        if (n > kLongestReservedWord) return {TPSPasToken::tokIdentifier, n, lexNone};
        // n is at most kLongestReservedWord at this point, so the loop below cannot write past the
        // buffer.
        char upper[kLongestReservedWord];
        for (std::uint32_t k = 0; k < n; ++k)
            upper[k] = AsciiUpper(text_[p + k]);
        return {LookupReservedWord(std::string_view(upper, n)), n, lexNone};
    }

    if (IsDigit(c)) {
        std::uint32_t q = p;
        bool real = false;
        while (IsDigit(at(q)))
            ++q;
        // A point followed by another point belongs to a range: "1..5" yields the integer 1, then
        // tokTwoDots, then 5. A single point makes the number real even without digits after it,
        // so "1." is a real literal of length 2.
        if (at(q) == '.' && at(q + 1) != '.') {
            real = true;
            ++q;
            while (IsDigit(at(q)))
                ++q;
        }
        unsigned char e = at(q);
        if (e == 'E' || e == 'e') {
            unsigned char s = at(q + 1);
            // Holds the position of the first exponent digit, or 0 when there is none; 0 is free
            // as a marker because a digit has already been read before this point. In "2e+5" it
            // becomes 3, while in "2ex" it stays 0, so the literal ends as the integer 2 and "ex"
            // is read as the next token.
            std::uint32_t digits = 0;
            if (IsDigit(s))
                digits = q + 1;
            else if ((s == '+' || s == '-') && IsDigit(at(q + 2)))
                digits = q + 2;
            if (digits) {
                real = true;
                q = digits;
                while (IsDigit(at(q)))
                    ++q;
            }
        }
        return {real ? tokRealLit : tokIntegerLit, q - p, lexNone};
    }

    switch (c) {
    case '{': {
        std::uint32_t q = p + 1;
        // Comments do not nest: the first closing brace ends the comment, whatever was opened
        // inside it.
        for (;;) {
            unsigned char b = at(q);
            if (b == 0) return {tokComment, q - p, lexComment};
            if (b == '}') return {tokComment, q + 1 - p, lexNone};
            std::uint32_t br = lineBreakAt(q);
            q += br ? br : 1;
        }
    }
    case '(': {
        if (c1 != '*') return one(tokOpenRound);
        // The closing "*)" is searched from the opening star, so "(*)" is a whole comment.
        std::uint32_t q = p + 1;
        for (;;) {
            unsigned char b = at(q);
            if (b == 0) return {tokComment, q - p, lexComment};
            if (b == '*' && at(q + 1) == ')') return {tokComment, q + 2 - p, lexNone};
            std::uint32_t br = lineBreakAt(q);
            q += br ? br : 1;
        }
    }
    case '/': {
        if (c1 != '/') return one(tokDivide);
        std::uint32_t q = p + 2;
        // Stops before the line break and leaves it to the following whitespace token, which
        // counts it. Consuming it here without lineBreakAt would put every later row number off by
        // one.
        while (at(q) != 0 && at(q) != '\r' && at(q) != '\n')
            ++q;
        return {tokComment, q - p, lexNone};
    }
    case '\'': {
        std::uint32_t q = p + 1;
        // A doubled quote is stepped over as a pair, so only a single one ends the literal. For
        // 'a''b' the pair at offsets 2 and 3 is skipped, the quote at offset 5 closes, and the
        // length is 6, with both outer quotes included.
        for (;;) {
            unsigned char b = at(q);
            if (b == 0 || b == '\r' || b == '\n') return {tokStringLit, q - p, lexString};
            if (b == '\'') {
                if (at(q + 1) != '\'') return {tokStringLit, q + 1 - p, lexNone};
                q += 2;
            } else {
                ++q;
            }
        }
    }
    case '#': {
        std::uint32_t q = p + 1;
        if (at(q) == '$') {
            ++q;
            while (IsHexDigit(at(q)))
                ++q;
            return {tokCharLit, q - p, lexNone};
        }
        while (IsDigit(at(q)))
            ++q;
        // Without this test "#65A" would split silently into a character literal and an
        // identifier.
        if (IsLetter(at(q)) || at(q) == '_') return {tokCharLit, q - p, lexChar};
        return {tokCharLit, q - p, lexNone};
    }
    case '$': {
        std::uint32_t q = p + 1;
        while (IsHexDigit(at(q)))
            ++q;
        return {tokHexLit, q - p, lexNone};
    }
    case ':': return c1 == '=' ? two(tokAssignment) : one(tokColon);
    case '<':
        if (c1 == '=') return two(tokLessEqual);
        return c1 == '>' ? two(tokNotEqual) : one(tokLess);
    case '>': return c1 == '=' ? two(tokGreaterEqual) : one(tokGreater);
    case '.': return c1 == '.' ? two(tokTwoDots) : one(tokPeriod);
    case ')': return one(tokCloseRound);
    case '*': return one(tokMultiply);
    case '+': return one(tokPlus);
    case ',': return one(tokComma);
    case '-': return one(tokMinus);
    case ';': return one(tokSemicolon);
    case '=': return one(tokEqual);
    case '@': return one(tokAddressOf);
    case '[': return one(tokOpenBlock);
    case ']': return one(tokCloseBlock);
    case '^': return one(tokDereference);
    // The length given with an error has no effect, since next sets tokenLen_ to 0 in that case.
    default: return {tokEndOfText, 1, lexSyntax};
    }
}

// Loops until a token is to be delivered, so one call may pass several comments and whitespace
// runs.
void TPSPascalParser::next() {
    using enum TPSPasToken;
    if (text_.empty()) {
        tokenLen_ = 0;
        tokenPos_ = 0;
        tokenKind_ = tokEndOfText;
        tokenText_.clear();
        tokenVerbatim_.clear();
        return;
    }
    for (;;) {
        // The previous scan left row_ and lineStart_ describing the end of its token, which is
        // where this one starts, so they are copied before scanToken moves them on. In "a\n  b"
        // the whitespace run ends with row 2 and line start 2; b sits at position 4 and therefore
        // reports column 3.
        tokenPos_ += tokenLen_;
        tokenRow_ = row_;
        tokenLineStart_ = lineStart_;
        Scan s = scanToken(tokenPos_);
        if (s.error != TPSParserErrorKind::lexNone) {
            // Stay on the bad token, with the line counters as they were before it, so that
            // reading on reports the same error at the same place.
            row_ = tokenRow_;
            lineStart_ = tokenLineStart_;
            tokenLen_ = 0;
            tokenKind_ = tokEndOfText;
            tokenText_.clear();
            tokenVerbatim_.clear();
            // Called after all token fields are in their error state, so the handler sees
            // tokEndOfText with the position, row and column of the bad token.
            if (onError) onError(*this, s.error);
            return;
        }
        tokenLen_ = s.len;
        tokenKind_ = s.kind;
        // The view points into text_, so a handler that keeps the comment beyond the next setText
        // has to copy it.
        if (s.kind == tokComment && !keepComments && onSkippedComment)
            onSkippedComment(std::string_view(text_).substr(tokenPos_, tokenLen_));
        if ((s.kind == tokComment && !keepComments) || (s.kind == tokWhitespace && !keepWhitespace))
            continue;
        std::string_view verbatim = std::string_view(text_).substr(tokenPos_, tokenLen_);
        switch (s.kind) {
        case tokIdentifier:
            // Identifiers keep both forms: the upper-cased one allows case-insensitive comparison
            // and the verbatim one preserves the spelling in the script.
            tokenVerbatim_.assign(verbatim);
            tokenText_ = FastUpperCase(verbatim);
            break;
        case tokComment:
        case tokWhitespace:
        case tokIntegerLit:
        case tokRealLit:
        case tokStringLit:
        case tokCharLit:
        case tokHexLit:
            tokenVerbatim_.assign(verbatim);
            tokenText_.assign(verbatim);
            break;
        default:
            // Symbols, reserved words and the end of the text are told apart by kind alone.
            // Clearing both strings keeps the text of an earlier token from showing through.
            tokenVerbatim_.clear();
            tokenText_.clear();
            break;
        }
        return;
    }
}

// Copies the line counters at the end of the current token as well as those at its start. The next
// scan continues from the former, while row() and col() report the latter.
TPSPascalParser::State TPSPascalParser::saveState() const {
    return State{tokenPos_, tokenLen_,  lineStart_, row_,          tokenLineStart_,
                 tokenRow_, tokenKind_, tokenText_, tokenVerbatim_};
}

// The state must come from the same text, because it holds positions but neither the text itself
// nor the keep flags and handlers. Callbacks are not undone: tokens read again after a restore
// trigger onSkippedComment and onError again.
void TPSPascalParser::restoreState(const State& state) {
    tokenPos_ = state.tokenPos;
    tokenLen_ = state.tokenLen;
    lineStart_ = state.lineStart;
    row_ = state.row;
    tokenLineStart_ = state.tokenLineStart;
    tokenRow_ = state.tokenRow;
    tokenKind_ = state.tokenKind;
    tokenText_ = state.tokenText;
    tokenVerbatim_ = state.tokenVerbatim;
}

// ---- TPSStringList ---------------------------------------------------------------------------

std::uint32_t TPSStringList::Add(std::string item) {
    items_.push_back(std::move(item));
    return Count() - 1;
}

const std::string& TPSStringList::Get(std::uint32_t index) const {
    // A reference is returned, so a missing index needs a string that outlives the call. A
    // reference to a real item, in contrast, lasts only until the list is changed in a way that
    // moves or removes it.
    static const std::string empty;
    return index < items_.size() ? items_[index] : empty;
}

void TPSStringList::Set(std::uint32_t index, std::string item) {
    if (index < items_.size()) items_[index] = std::move(item);
}

void TPSStringList::Delete(std::uint32_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + index);
}

void TPSStringList::Clear() {
    items_.clear();
    // clear alone keeps the vector's capacity; this asks for the memory to be given back.
    items_.shrink_to_fit();
}

// ---- names and text --------------------------------------------------------------------------

std::uint32_t MakeHash(std::string_view name) {
    // The arithmetic wraps at 32 bits, and an empty name hashes to 0. For "AB", 65 is rotated to
    // 8320 and 66 is added, giving 8386. Case matters here, so callers have to fold the name first
    // if spellings should match.
    std::uint32_t h = 0;
    for (unsigned char c : name)
        h = std::rotl(h, 7) + c;
    return h;
}

std::string FastUpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = AsciiUpper(c);
    return r;
}

std::string FastLowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return r;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

namespace {

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Parses an optionally signed decimal or hex ("$", "0x") integer that fits T.
template <class T> bool ParseInteger(std::string_view s, T& out) {
    // Blanks are removed only around the whole text. In "- 5" the one after the sign remains, and
    // from_chars refuses it.
    s = TrimSpaces(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Catches an empty text as well as a bare sign, "$" or "0x".
    if (s.empty()) return false;
    using U = std::make_unsigned_t<T>;
    // Parsing into the unsigned type leaves room for the magnitude of the lowest negative value
    // and for hex patterns with the top bit set. It also makes from_chars refuse a second minus
    // sign, so "--5" fails.
    U magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // Requires every character to be used, so "12abc" is refused instead of being read as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    if (base == 16) {
        // Hex texts give the bit pattern, so "$FFFFFFFF" is -1 as a 32-bit value.
        out = static_cast<T>(negative ? U(0) - magnitude : magnitude);
        return true;
    }
    constexpr U maxPositive = static_cast<U>(std::numeric_limits<T>::max());
    if (negative) {
        // The negative side reaches one further than the positive. As a 32-bit value "-2147483648"
        // has magnitude maxPositive + 1 and is accepted, while "2147483648" fails the test below.
        if (magnitude > maxPositive + 1) return false;
        out = static_cast<T>(U(0) - magnitude);
    } else {
        if (magnitude > maxPositive) return false;
        out = static_cast<T>(magnitude);
    }
    return true;
}

// Whether a decimal text that does not fit a double is too large (rather than too small): its
// first significant digit sits at 10^k with k = position relative to the point + exponent.
bool DecimalOverflows(std::string_view s) {
    // Expects a text that from_chars has already accepted as a complete number, so the exponent
    // part holds nothing but an optional sign and digits.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    std::size_t e = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        // The cap keeps an exponent with very many digits from overflowing the 64-bit sum.
        for (unsigned char c : digits)
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    std::size_t first = mantissa.find_first_of("123456789");
    // A mantissa of zeros only is zero whatever its exponent, so it is never too large.
    if (first == std::string_view::npos) return false;
    // With the digit before the point, "123.4" has point 3 and first 0, so k is 2. With the digit
    // after it, "0.001" has point 1 and first 4, so k is -3.
    std::int64_t k = first < point ? static_cast<std::int64_t>(point - first) - 1
                                   : -static_cast<std::int64_t>(first - point);
    // "1e400" gives 0 + 400 and is too large; "0.001e-400" gives -3 - 400 and is too small.
    // Comparing with 0 is enough, since only numbers far outside the double range get here.
    return k + exponent > 0;
}

} // namespace

double StrToFloat(std::string_view s) {
    s = TrimSpaces(s);
    std::string_view body = s;
    // from_chars takes no leading plus, so one is removed here. It is left in place before a
    // minus, because otherwise "+-5" would be read as -5 instead of being refused.
    if (!body.empty() && body.front() == '+' && !(body.size() > 1 && body[1] == '-'))
        body.remove_prefix(1);
    // from_chars would also take "inf", "nan" and hex floats; none of them is a number here.
    bool ok = !body.empty();
    for (unsigned char c : body)
        if (!(IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) ok = false;
    double value = 0;
    if (ok) {
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
        // An out-of-range result still passes here if the whole text was used, so that the next
        // step can tell a tiny value from a huge one.
        ok = end == body.data() + body.size() && ec != std::errc::invalid_argument;
        if (ok && ec == std::errc::result_out_of_range) {
            // A value too small for a double is zero; one too large is refused.
            ok = !DecimalOverflows(body);
            value = 0;
        }
    }
    if (!ok) throw EPSConvertError("Invalid float");
    return value;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def) {
    // Left unset because ParseInteger writes it whenever it returns true, and def is used
    // otherwise. The type of v also selects the range that is checked.
    std::int32_t v;
    return ParseInteger(s, v) ? v : def;
}

std::int64_t StrToInt64Def(std::string_view s, std::int64_t def) {
    std::int64_t v;
    return ParseInteger(s, v) ? v : def;
}

// Only the space character separates words; a tab stays part of the word. With "  foo  bar baz"
// the call returns "foo" and leaves "bar baz" in s. An empty or blank text gives an empty word and
// clears s, so calling until s is empty comes to an end.
std::string GRFW(std::string& s) {
    std::size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) {
        s.clear();
        return {};
    }
    std::size_t space = s.find(' ', start);
    // Copied out before s is reassigned below, which replaces the characters the word is taken
    // from.
    std::string word =
        s.substr(start, space == std::string::npos ? std::string::npos : space - start);
    std::size_t rest =
        space == std::string::npos ? std::string::npos : s.find_first_not_of(' ', space);
    s = rest == std::string::npos ? std::string() : s.substr(rest);
    return word;
}

} // namespace nelvora
