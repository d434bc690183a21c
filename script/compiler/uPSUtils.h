#pragma once
// The script engine's tokenizer and the small helpers that the compiler and the runtime share:
// pointer and string lists, the name hash, ASCII case folding and a few text conversions.
//
// Source is handled as bytes. Only ASCII letters, digits and punctuation mean anything to the
// tokenizer; any other byte is legal only inside string literals and comments.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

// Every token kind with its fixed number. The compilers compare against these numbers, so the
// order of this table is part of the language definition. Reserved words (31-95) carry their
// upper-case spelling; everything else an empty one.
#define NELVORA_PS_TOKENS(X)                                                                       \
    X(tokEndOfText, 0, "")     /* the zero byte that ends the text (also forced on error) */       \
    X(tokComment, 1, "")       /* { ... }, (* ... *), // ... */                                    \
    X(tokWhitespace, 2, "")    /* a run of space, tab, CR, LF */                                   \
    X(tokIdentifier, 3, "")    /* letter or _, then letters, digits, _ */                          \
    X(tokSemicolon, 4, "")     /* ; */                                                             \
    X(tokComma, 5, "")         /* , */                                                             \
    X(tokPeriod, 6, "")        /* . */                                                             \
    X(tokColon, 7, "")         /* : */                                                             \
    X(tokOpenRound, 8, "")     /* ( */                                                             \
    X(tokCloseRound, 9, "")    /* ) */                                                             \
    X(tokOpenBlock, 10, "")    /* [ */                                                             \
    X(tokCloseBlock, 11, "")   /* ] */                                                             \
    X(tokAssignment, 12, "")   /* := */                                                            \
    X(tokEqual, 13, "")        /* = */                                                             \
    X(tokNotEqual, 14, "")     /* <> */                                                            \
    X(tokGreater, 15, "")      /* > */                                                             \
    X(tokGreaterEqual, 16, "") /* >= */                                                            \
    X(tokLess, 17, "")         /* < */                                                             \
    X(tokLessEqual, 18, "")    /* <= */                                                            \
    X(tokPlus, 19, "")         /* + */                                                             \
    X(tokMinus, 20, "")        /* - */                                                             \
    X(tokDivide, 21, "")       /* / */                                                             \
    X(tokMultiply, 22, "")     /* * */                                                             \
    X(tokIntegerLit, 23, "")   /* decimal digits */                                                \
    X(tokRealLit, 24, "")      /* digits with a fraction and/or an exponent */                     \
    X(tokStringLit, 25, "")    /* '...' with '' for a quote */                                     \
    X(tokCharLit, 26, "")      /* # with decimal digits, or #$ with hex digits */                  \
    X(tokHexLit, 27, "")       /* $ with hex digits */                                             \
    X(tokAddressOf, 28, "")    /* @ */                                                             \
    X(tokDereference, 29, "")  /* ^ */                                                             \
    X(tokTwoDots, 30, "")      /* .. */                                                            \
    X(tokAnd, 31, "AND")                                                                           \
    X(tokArray, 32, "ARRAY")                                                                       \
    X(tokBegin, 33, "BEGIN")                                                                       \
    X(tokCase, 34, "CASE")                                                                         \
    X(tokConst, 35, "CONST")                                                                       \
    X(tokDiv, 36, "DIV")                                                                           \
    X(tokDo, 37, "DO")                                                                             \
    X(tokDownto, 38, "DOWNTO")                                                                     \
    X(tokElse, 39, "ELSE")                                                                         \
    X(tokEnd, 40, "END")                                                                           \
    X(tokFor, 41, "FOR")                                                                           \
    X(tokFunction, 42, "FUNCTION")                                                                 \
    X(tokIf, 43, "IF")                                                                             \
    X(tokIn, 44, "IN")                                                                             \
    X(tokMod, 45, "MOD")                                                                           \
    X(tokNot, 46, "NOT")                                                                           \
    X(tokOf, 47, "OF")                                                                             \
    X(tokOr, 48, "OR")                                                                             \
    X(tokProcedure, 49, "PROCEDURE")                                                               \
    X(tokProgram, 50, "PROGRAM")                                                                   \
    X(tokRepeat, 51, "REPEAT")                                                                     \
    X(tokRecord, 52, "RECORD")                                                                     \
    X(tokSet, 53, "SET")                                                                           \
    X(tokShl, 54, "SHL")                                                                           \
    X(tokShr, 55, "SHR")                                                                           \
    X(tokThen, 56, "THEN")                                                                         \
    X(tokTo, 57, "TO")                                                                             \
    X(tokType, 58, "TYPE")                                                                         \
    X(tokUntil, 59, "UNTIL")                                                                       \
    X(tokUses, 60, "USES")                                                                         \
    X(tokVar, 61, "VAR")                                                                           \
    X(tokWhile, 62, "WHILE")                                                                       \
    X(tokWith, 63, "WITH")                                                                         \
    X(tokXor, 64, "XOR")                                                                           \
    X(tokExit, 65, "EXIT")                                                                         \
    X(tokClass, 66, "CLASS")                                                                       \
    X(tokConstructor, 67, "CONSTRUCTOR")                                                           \
    X(tokDestructor, 68, "DESTRUCTOR")                                                             \
    X(tokInherited, 69, "INHERITED")                                                               \
    X(tokPrivate, 70, "PRIVATE")                                                                   \
    X(tokPublic, 71, "PUBLIC")                                                                     \
    X(tokPublished, 72, "PUBLISHED")                                                               \
    X(tokProtected, 73, "PROTECTED")                                                               \
    X(tokProperty, 74, "PROPERTY")                                                                 \
    X(tokVirtual, 75, "VIRTUAL")                                                                   \
    X(tokOverride, 76, "OVERRIDE")                                                                 \
    X(tokAs, 77, "AS")                                                                             \
    X(tokIs, 78, "IS")                                                                             \
    X(tokUnit, 79, "UNIT")                                                                         \
    X(tokTry, 80, "TRY")                                                                           \
    X(tokExcept, 81, "EXCEPT")                                                                     \
    X(tokFinally, 82, "FINALLY")                                                                   \
    X(tokExternal, 83, "EXTERNAL")                                                                 \
    X(tokForward, 84, "FORWARD")                                                                   \
    X(tokExport, 85, "EXPORT")                                                                     \
    X(tokLabel, 86, "LABEL")                                                                       \
    X(tokGoto, 87, "GOTO")                                                                         \
    X(tokChr, 88, "CHR")                                                                           \
    X(tokOrd, 89, "ORD")                                                                           \
    X(tokInterface, 90, "INTERFACE")                                                               \
    X(tokImplementation, 91, "IMPLEMENTATION")                                                     \
    X(tokInitialization, 92, "INITIALIZATION")                                                     \
    X(tokFinalization, 93, "FINALIZATION")                                                         \
    X(tokOut, 94, "OUT")                                                                           \
    X(tokNil, 95, "NIL")

enum class TPSPasToken : std::uint8_t {
#define NELVORA_PS_TOKEN_ENUM(name, code, word) name = code,
    NELVORA_PS_TOKENS(NELVORA_PS_TOKEN_ENUM)
#undef NELVORA_PS_TOKEN_ENUM
};

inline constexpr std::uint8_t kFirstReservedWord = 31;
inline constexpr std::uint8_t kLastReservedWord = 95;
inline constexpr std::size_t kReservedWordCount = kLastReservedWord - kFirstReservedWord + 1;

// The enumerator's name ("tokBegin"), for diagnostics and the disassembler; "" for no kind.
std::string_view TokenKindName(TPSPasToken kind);

// Reserved-word lookup of an upper-cased name (binary search over the byte-sorted word table).
// Answers tokIdentifier for anything that is not a reserved word.
TPSPasToken LookupReservedWord(std::string_view upperName);

// The sorted word table itself: (upper-case word, kind), ascending by byte value.
struct TPSReservedWord {
    std::string_view name;
    TPSPasToken kind;
};
const TPSReservedWord (&ReservedWords())[kReservedWordCount];

// Why a token could not be read.
enum class TPSParserErrorKind : std::uint8_t {
    lexNone = 0,
    lexComment = 1, // a comment runs into the end of the text
    lexString = 2,  // a string literal runs into a line break or the end of the text
    lexChar = 3,    // a decimal character code followed directly by a letter or _
    lexSyntax = 4,  // a byte that starts no token
};

// Turns script text into tokens with positions. setText makes the first token current; next()
// advances. A malformed token is reported once through onError and the tokenizer then presents
// tokEndOfText (staying on the bad token), so every caller that loops on tokens stops.
class TPSPascalParser {
public:
    // Called with the tokenizer (positioned on the bad token) and the error kind. The owner that
    // the handler belongs to is whatever the callable captures.
    using ErrorHandler = std::function<void(TPSPascalParser& parser, TPSParserErrorKind kind)>;

    // Everything needed to come back to a token later (look-ahead with back-tracking).
    struct State {
        std::uint32_t tokenPos = 0, tokenLen = 0;
        std::uint32_t lineStart = 0, row = 1;
        std::uint32_t tokenLineStart = 0, tokenRow = 1;
        TPSPasToken tokenKind = TPSPasToken::tokEndOfText;
        std::string tokenText, tokenVerbatim;
    };

    bool keepComments = false;   // deliver comments as tokComment instead of skipping them
    bool keepWhitespace = false; // deliver whitespace runs as tokWhitespace
    ErrorHandler onError;
    // Called with the text of each comment that is skipped (compiler switches such as {$B-}
    // live in comments).
    std::function<void(std::string_view comment)> onSkippedComment;

    // Stores a copy of the text (read up to its first zero byte) and reads the first token.
    // Texts are limited to 4 GiB - 2 bytes; anything beyond is not read.
    void setText(std::string_view text);
    const std::string& text() const { return text_; }

    void next();

    TPSPasToken tokenKind() const { return tokenKind_; }
    // Upper-cased text for identifiers; verbatim text for literals and kept comments or
    // whitespace; empty for symbols, reserved words and the end of the text.
    const std::string& tokenText() const { return tokenText_; }
    // The token as written; empty for symbols, reserved words and the end of the text.
    const std::string& tokenVerbatim() const { return tokenVerbatim_; }
    std::uint32_t tokenPos() const { return tokenPos_; }
    std::uint32_t tokenLen() const { return tokenLen_; }
    // 1-based line and byte column where the current token starts.
    std::uint32_t row() const { return tokenRow_; }
    std::uint32_t col() const { return tokenPos_ - tokenLineStart_ + 1; }

    State saveState() const;
    void restoreState(const State& state);

private:
    struct Scan {
        TPSPasToken kind;
        std::uint32_t len;
        TPSParserErrorKind error;
    };
    unsigned char at(std::uint32_t pos) const {
        return pos < text_.size() ? static_cast<unsigned char>(text_[pos]) : 0;
    }
    Scan scanToken(std::uint32_t p);
    // Counts the line break at p (if any) and answers its length (0, 1, or 2 for CR LF).
    std::uint32_t lineBreakAt(std::uint32_t p);

    std::string text_;
    std::uint32_t lineStart_ = 0;
    std::uint32_t row_ = 1;
    std::uint32_t tokenPos_ = 0;
    std::uint32_t tokenLen_ = 0;
    std::uint32_t tokenLineStart_ = 0; // line start and row where the current token begins
    std::uint32_t tokenRow_ = 1;
    TPSPasToken tokenKind_ = TPSPasToken::tokEndOfText;
    std::string tokenText_;
    std::string tokenVerbatim_;
};

// An ordered list of pointers that does not own its items. Reading an index at or past the
// count gives nullptr; writing or deleting one is ignored; deleting shifts later items down.
template <class T> class TPSListOf {
public:
    std::uint32_t Count() const { return static_cast<std::uint32_t>(items_.size()); }
    bool Empty() const { return items_.empty(); }

    // Appends and answers the new item's index.
    std::uint32_t Add(T* item) {
        items_.push_back(item);
        return Count() - 1;
    }
    T* Get(std::uint32_t index) const { return index < items_.size() ? items_[index] : nullptr; }
    T* operator[](std::uint32_t index) const { return Get(index); }
    void Set(std::uint32_t index, T* item) {
        if (index < items_.size()) items_[index] = item;
    }
    void Delete(std::uint32_t index) {
        if (index < items_.size()) items_.erase(items_.begin() + index);
    }
    void DeleteLast() {
        if (!items_.empty()) items_.pop_back();
    }
    T* Last() const { return items_.empty() ? nullptr : items_.back(); }
    // Index of the first occurrence, or -1.
    std::int64_t IndexOf(const T* item) const {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == item) return static_cast<std::int64_t>(i);
        return -1;
    }
    // Deletes the first occurrence; answers its former index, or -1 when absent.
    std::int64_t Remove(const T* item) {
        std::int64_t i = IndexOf(item);
        if (i >= 0) Delete(static_cast<std::uint32_t>(i));
        return i;
    }
    void Clear() {
        items_.clear();
        items_.shrink_to_fit();
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<T*> items_;
};

using TPSList = TPSListOf<void>;

// A list of strings with the same index rules as TPSList (a read past the count gives "").
class TPSStringList {
public:
    std::uint32_t Count() const { return static_cast<std::uint32_t>(items_.size()); }
    std::uint32_t Add(std::string item);
    const std::string& Get(std::uint32_t index) const;
    const std::string& operator[](std::uint32_t index) const { return Get(index); }
    void Set(std::uint32_t index, std::string item);
    void Delete(std::uint32_t index);
    void Clear();

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::string> items_;
};

// The name hash: h = rotl32(h, 7) + byte, over every byte, from h = 0. Named items store the
// hash of their upper-cased name and compare hashes before names.
std::uint32_t MakeHash(std::string_view name);

// ASCII-only case folding: upper-casing changes a-z only, lower-casing A-Z only. Identifiers
// and keywords are ASCII; other bytes (UTF-8 in names and strings) keep their meaning.
constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
std::string FastUpperCase(std::string_view s);
std::string FastLowerCase(std::string_view s);

// Decimal text of a 64-bit integer.
std::string IntToStr(std::int64_t value);

// What a failed text conversion raises.
class EPSConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The floating value of a text with "." as decimal point (optional surrounding spaces, sign,
// fraction, exponent). Anything else, and a value beyond the double range, raises
// EPSConvertError("Invalid float").
double StrToFloat(std::string_view s);
// The integer value of a decimal text, or of hex after "$" or "0x"; def when it is not a valid
// number or does not fit the type.
std::int32_t StrToIntDef(std::string_view s, std::int32_t def);
std::int64_t StrToInt64Def(std::string_view s, std::int64_t def);

// Takes the first space-separated word off s and answers it; s keeps the rest without its
// leading spaces. A text without a space is taken whole.
std::string GRFW(std::string& s);

} // namespace nelvora
