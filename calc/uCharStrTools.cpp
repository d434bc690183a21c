/*
 * Evaluates arithmetic text by recursive descent, computing the value while reading. The two
 * Evaluate functions run a Calculator, whose methods call one another from loosest to tightest
 * binding: Statements, Expression, Term, Comparison, Shift, Primary, Number. They share one read
 * position, and each consumes what it recognises and leaves the rest for its caller. Names,
 * assignments and function calls go to the callback, for which Calculate supplies PI and a few
 * math functions. Results that are not finite become exceptions, and reading stops without error
 * at the first character that cannot continue the expression.
 */
#include "uCharStrTools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace nelvora::calc {

namespace {

// Shared by the "PI" suffix of number literals ("2PI") and by the label PI in Calculate.
constexpr double kPi = 3.141592653589793;
// Deep enough for any hand-written text, shallow enough that a runaway text of "((((..." cannot
// exhaust the stack.
constexpr int kMaxNesting = 256;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsBinDigit(char c) {
    return c == '0' || c == '1';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Needs a character that passed IsHexDigit. Lower case is tested first because 'a' lies above 'F'
// in ASCII; 'F' gives 70 - 65 + 10 = 15.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

// A UTF-8 lead byte from 194 to 244 starts a character of 2, 3 or 4 bytes.
bool IsLeadByte(char c) {
    // Where char is signed, bytes from 128 up are negative, so the range test would fail without
    // this cast.
    auto u = static_cast<unsigned char>(c);
    return u >= 194 && u <= 244;
}
// ASCII and stray continuation bytes count as 1, so the result is never 0 and a loop stepping by
// it moves on.
std::size_t CharLength(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 194 && u <= 223) return 2;
    if (u >= 224 && u <= 239) return 3;
    if (u >= 240 && u <= 244) return 4;
    return 1;
}

// "$" is not a name start: Primary handles it separately, because it also introduces hex numbers.
bool IsNameStart(char c) {
    return c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           IsLeadByte(c);
}
bool IsNameChar(char c) {
    return IsNameStart(c) || IsDigit(c);
}

// What may follow the word operators AND, OR, SHL and SHR.
bool IsWordFollower(char c) {
    // A letter is missing from this list so that a longer word such as "ORDER" is not taken for
    // the operator OR.
    return c == ' ' || c == '\t' || c == '$' || c == '(' || IsDigit(c);
}

// A result that is not finite is what a trapping FPU would have refused.
double Finite(double r) {
    if (std::isnan(r)) throw EInvalidOp();
    if (std::isinf(r)) throw EOverflow();
    return r;
}

// 0/0 has no value and is an invalid operation, while any other number over zero is a division by
// zero. Both are sorted out before dividing, since Finite would report the infinity as an
// overflow.
double Divide(double a, double b) {
    if (b == 0.0) {
        if (a == 0.0) throw EInvalidOp();
        throw EZeroDivide();
    }
    return Finite(a / b);
}

double Power(double a, double b) {
    double r = std::pow(a, b);
    // Zero to a negative power is a division by zero ("0^(0-1)"), so it must be caught before
    // Finite calls it an overflow. A negative base with a fractional exponent gives NaN, which
    // Finite turns into EInvalidOp.
    if (std::isinf(r) && a == 0.0) throw EZeroDivide();
    return Finite(r);
}

// The representable range of a 64-bit integer is [-2^63, 2^63).
std::int64_t ToInt64(double r) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The upper bound is exclusive because 2^63 is a valid double but does not fit the integer.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw EInvalidOp();
    return static_cast<std::int64_t>(r);
}
// Nearest integer, ties to even.
std::int64_t Round64(double v) {
    // nearbyint follows the current rounding mode, and ties go to even in the default one: 2.5
    // gives 2, 3.5 gives 4.
    return ToInt64(std::nearbyint(v));
}
std::int64_t Trunc64(double v) {
    return ToInt64(std::trunc(v));
}

// Shifts on the 64-bit pattern; the count is taken modulo 64, ">>" is a logical shift.
double ShiftBits(std::int64_t value, std::int64_t count, bool left) {
    auto bits = static_cast<std::uint64_t>(value);
    // Masking keeps the count in 0 to 63, since shifting a 64-bit value by 64 or more is undefined
    // in C++. A count of 64 becomes 0 and -1 becomes 63.
    auto n = static_cast<unsigned>(static_cast<std::uint64_t>(count) & 63u);
    bits = left ? bits << n : bits >> n;
    // The pattern is read as signed again, so 1 shifted left by 63 is negative. A right shift
    // fills with zeros: -1 >> 60 is 15.
    return static_cast<double>(static_cast<std::int64_t>(bits));
}

// One evaluation of one text. It keeps a view of the text and a reference to the callback, so both
// must outlive it.
class Calculator {
public:
    Calculator(std::string_view text, std::size_t pos, const TCalcCallback& callback,
               TCalcOptions options)
        : text_(text.substr(0, text.find('\0'))), pos_(pos), callback_(callback),
          options_(options) {}

    // After a successful evaluation this may lie before the end of the text: "1 2" yields 1 and
    // stops at position 2.
    std::size_t Position() const { return pos_; }

    // statements: name "=" expression { ("," | ":" | ";") name "=" expression } | expression
    double Statements() {
        // Assignments need a callback to store them, so without one, or when the option asks for
        // it, the text is read as one expression.
        if (!callback_ || (options_ & calcSingleExpression)) return Expression();
        for (;;) {
            SkipSpaces();
            // Remembered because a name may turn out to begin an expression, as in "a+1"; the
            // position then returns here and the name is read again.
            std::size_t start = pos_;
            if (IsNameStart(At())) {
                std::string name = ReadName();
                SkipSpaces();
                // "==" is the comparison, so "a==1" is an expression and not an assignment.
                if (At() == '=' && At(1) != '=') {
                    ++pos_;
                    double value = Expression();
                    SkipSpaces();
                    if (!callback_(name, value, TCalcMode::SetLabel))
                        throw ECalcAbort(name + " undefined labels");
                    // A separator calls for one more statement, and the last one gives the result:
                    // "a=1,b=2" returns 2. The last may be a plain expression, so "a=1,2" also
                    // returns 2.
                    if (At() == ',' || At() == ':' || At() == ';') {
                        ++pos_;
                        continue;
                    }
                    return value;
                }
            }
            pos_ = start;
            return Expression();
        }
    }

private:
    // Depth of nested expressions, for the guard against runaway nesting.
    struct Nest {
        // The cycles among the parsing methods pass through Expression (parentheses, function
        // arguments, right sides of AND, OR and XOR), so counting there bounds the recursion. The
        // 257th level throws.
        explicit Nest(int& depth) : depth_(depth) {
            if (++depth_ > kMaxNesting) {
                // The destructor does not run for an object whose constructor throws, so the count
                // is taken back here.
                --depth_;
                throw ECalcError("expression nested too deeply");
            }
        }
        ~Nest() { --depth_; }
        int& depth_;
    };

    // expression: "**" term | "*" term | ("++"|"--") name tail | ["+"|"-"] term tail
    // tail: (AND|OR|XOR) expression | { ("&"|"+"|"-"|"|") term }
    double Expression() {
        Nest nest(depth_);
        SkipSpaces();
        double value;
        // Must be tested before the single "*". Both scaled forms return at once without reading a
        // tail, so a sum needs parentheses: "*(0.25+0.25)" is 0.5 * 32768 = 16384.
        if (At() == '*' && At(1) == '*') {
            // A fraction of full scale as a 24-bit sample value.
            pos_ += 2;
            // Positive full scale is one step short of the negative one: "**1" gives 8388608,
            // which is clamped to 8388607.
            return std::clamp(Finite(Term() * 8388608.0), -8388608.0, 8388607.0);
        }
        if (At() == '*') {
            // A fraction of full scale as a 16-bit sample value.
            ++pos_;
            return std::clamp(Finite(Term() * 32768.0), -32768.0, 32767.0);
        }
        if ((At() == '+' && At(1) == '+') || (At() == '-' && At(1) == '-')) {
            // The step to add travels to the callback in value, and what the callback leaves there
            // becomes the operand. If it leaves value alone, "++x" reads as 1.
            value = At() == '+' ? 1.0 : -1.0;
            pos_ += 2;
            SkipSpaces();
            if (!IsNameStart(At()) && At() != '$') throw ECalcAbort("");
            if (!callback_) throw ECalcError(Rest() + " is not numeric ");
            std::string name = ReadName();
            SkipSpaces(); // like any other value, so that "++vr1 + 2" reads on
            callback_(name, value, TCalcMode::AddToLabel); // an unknown name is not an error here
            value = Finite(value);
        } else if (At() == '+' || At() == '-') {
            // The sign covers the whole term, so "-2^2" is -4. A sign further inside a term
            // belongs to the number itself: "3*-2^2" is 3 * 4 = 12.
            bool negate = At() == '-';
            ++pos_;
            value = Term();
            if (negate) value = -value;
        } else {
            value = Term();
        }

        // The right side is a whole expression, so the word operators group to the right and bind
        // looser than "+": "6 AND 3 + 1" is 6 AND 4 = 4.
        if (MatchWord("AND", "and", true)) {
            double right = Expression();
            return static_cast<double>(Round64(value) & Round64(right));
        }
        if (MatchWord("OR", "or", true)) {
            double right = Expression();
            return static_cast<double>(Round64(value) | Round64(right));
        }
        // XOR asks nothing of the character after it, so "6 XOR-1" is read here and gives -7,
        // whereas AND and OR do not match before a "-".
        if (MatchWord("XOR", "xor", false)) {
            double right = Expression();
            return static_cast<double>(Round64(value) ^ Round64(right));
        }
        // These four operators share one level and run left to right: "4|1+1" is (4|1)+1 = 6. The
        // bitwise ones round both operands to integers first, so "2.5&3" is 2&3 = 2.
        for (;;) {
            char op = At();
            if (op != '&' && op != '+' && op != '-' && op != '|') return value;
            ++pos_;
            double right = Term();
            switch (op) {
            case '+': value = Finite(value + right); break;
            case '-': value = Finite(value - right); break;
            case '&': value = static_cast<double>(Round64(value) & Round64(right)); break;
            default: value = static_cast<double>(Round64(value) | Round64(right)); break;
            }
        }
    }

    // term: comparison { ("*" | "/" | "^") comparison }
    double Term() {
        double value = Comparison();
        for (;;) {
            // Shift consumes a "^" that follows a plain operand. One reaches this loop after a
            // shift or a comparison, so "1<<2^2" is 4^2 = 16.
            char op = At();
            if (op != '*' && op != '/' && op != '^') return value;
            ++pos_;
            double right = Comparison();
            if (op == '*')
                value = Finite(value * right);
            else if (op == '/')
                value = Divide(value, right);
            else
                value = Power(value, right);
        }
    }

    // comparison: shift [ ("==" | "!=" | "<=" | ">=" | "<" | ">") shift ]
    double Comparison() {
        double value = Shift();
        char c0 = At(), c1 = At(1);
        auto result = [](bool b) { return b ? 1.0 : 0.0; };
        // Equality compares rounded integers, so "2.4==2" is 1, and operands outside the 64-bit
        // range throw EInvalidOp. The ordering tests below compare the unrounded values: "2.4<=2"
        // is 0.
        if ((c0 == '=' || c0 == '!') && c1 == '=') {
            pos_ += 2;
            double right = Shift();
            bool equal = Round64(value) == Round64(right);
            return result(c0 == '=' ? equal : !equal);
        }
        if ((c0 == '<' || c0 == '>') && c1 == '=') {
            pos_ += 2;
            double right = Shift();
            return result(c0 == '<' ? value <= right : value >= right);
        }
        // Doubled signs are left unread, so with calcNoShiftOperators set "1<<2" stops before "<<"
        // instead of being taken for a less-than.
        if ((c0 == '<' || c0 == '>') && c1 != '<' && c1 != '>') {
            ++pos_;
            double right = Shift();
            return result(c0 == '<' ? value < right : value > right);
        }
        return value;
    }

    // shift: primary [ ("<<" | ">>") primary | (SHL | SHR) primary | { "^" primary } ]
    double Shift() {
        // The signs truncate their operands while the words round them: "1.6<<1" is 1<<1 = 2, but
        // "1.6 SHL 1" is 2<<1 = 4.
        double value = Primary();
        if (!(options_ & calcNoShiftOperators) &&
            ((At() == '<' && At(1) == '<') || (At() == '>' && At(1) == '>'))) {
            bool left = At() == '<';
            pos_ += 2;
            double right = Primary();
            return ShiftBits(Trunc64(value), Trunc64(right), left);
        }
        if (MatchWord("SHL", "shl", true)) {
            double right = Primary();
            return ShiftBits(Round64(value), Round64(right), true);
        }
        if (MatchWord("SHR", "shr", true)) {
            double right = Primary();
            return ShiftBits(Round64(value), Round64(right), false);
        }
        // Powers run left to right, "2^3^2" being 8^2 = 64, and bind tighter than "*", so "2*3^2"
        // is 18.
        while (At() == '^') {
            ++pos_;
            value = Power(value, Primary());
        }
        return value;
    }

    // primary: "(" expression ")" | "$" name | number | name [ "(" expression ")" ]
    double Primary() {
        // Primary skips spaces before and after its operand. The methods above it rely on that
        // when they test At() for an operator straight away.
        SkipSpaces();
        double value = 0.0;
        if (At() == '(') {
            ++pos_;
            value = Expression();
            SkipSpaces();
            if (At() != ')') throw ECalcAbort("):" + CharHere() + " is NG");
            ++pos_;
        } else if (At() == '$' && !IsHexDigit(At(1))) {
            if (!callback_) throw ECalcError(Rest() + " is not numeric ");
            ++pos_;
            std::string name = ReadName();
            // The callback receives the name with its "$", so "$vr1" and "vr1" stay distinct. A
            // "$" before a hex digit never gets here: "$abc" is a number.
            name.insert(name.begin(), '$');
            SkipSpaces();
            if (!callback_(name, value, TCalcMode::GetLabel)) throw ECalcAbort(name + " undefined");
            value = Finite(value);
        } else if (Number(value)) {
            // value set
        } else if (IsNameStart(At()) && callback_) {
            std::string name = ReadName();
            SkipSpaces();
            if (At() == '(') {
                ++pos_;
                value = Expression();
                SkipSpaces();
                if (At() != ')') throw ECalcAbort("need \")\" but  \"" + CharHere() + "\" defined");
                ++pos_;
                // The "(" stays on the name to tell a function from a label of the same name. The
                // argument goes in through value, which then holds the result.
                if (!callback_(name + "(", value, TCalcMode::CallFunction))
                    throw ECalcAbort(name + " is not function ");
            } else if (!callback_(name, value, TCalcMode::GetLabel)) {
                throw ECalcAbort(name + " undefined labels");
            }
            // Values from the callback are checked like computed ones, so NaN and infinity do not
            // enter the arithmetic.
            value = Finite(value);
        } else {
            throw ECalcError(Rest() + " is not numeric ");
        }
        SkipSpaces();
        return value;
    }

    // number: hex-with-suffix | binary-with-suffix | signed literal
    bool Number(double& value) {
        // The order matters: "0b1h" is hex B1 = 177 by its suffix, while "0b1" fails both suffix
        // forms and becomes binary 1. A form that returns false leaves the position where it was,
        // so the next one starts from the same character.
        return HexWithSuffix(value) || BinaryWithSuffix(value) || SignedLiteral(value);
    }

    // A decimal digit, then up to 16 hex digits in all, then "H" or "h" (0FFh).
    bool HexWithSuffix(double& value) {
        // Without a leading digit "FFh" is a name, hence the spelling 0FFh.
        if (!IsDigit(At())) return false;
        std::size_t n = 0;
        std::uint64_t bits = 0;
        // Looks ahead without moving the position, since the digits may prove to be a decimal
        // number with no "H" behind it.
        while (n < 16 && IsHexDigit(At(n)))
            bits = (bits << 4) | HexValue(At(n++));
        if (At(n) != 'H' && At(n) != 'h') return false;
        pos_ += n + 1;
        // Read as a 32-bit integer, as the classic "$" conversion does (0FFFFFFFFh is -1);
        // longer values keep all 64 bits.
        if (bits <= 0xFFFFFFFFu)
            value =
                static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
        else
            value = static_cast<double>(static_cast<std::int64_t>(bits));
        return true;
    }

    // "0" or "1", binary digits and "_" separators (at most 64 digits), then "B" or "b" that no
    // name character follows (101b, 1111_0000b).
    bool BinaryWithSuffix(double& value) {
        if (!IsBinDigit(At())) return false;
        std::size_t n = 0;
        int digits = 0;
        std::uint64_t bits = 0;
        for (; IsBinDigit(At(n)) || At(n) == '_'; ++n) {
            if (At(n) == '_') continue;
            if (++digits > 64) return false;
            bits = (bits << 1) | static_cast<std::uint64_t>(At(n) - '0');
        }
        if ((At(n) != 'B' && At(n) != 'b') || IsNameChar(At(n + 1))) return false;
        pos_ += n + 1;
        // Sixty-four ones read as -1, because the pattern is taken as a signed integer.
        value = static_cast<double>(static_cast<std::int64_t>(bits));
        return true;
    }

    // ["+" | "-"] spaces ( "$"hex | "0x"hex | "0b"binary | decimal ) [suffix]
    bool SignedLiteral(double& value) {
        // The sign and the spaces after it are given back when no number follows.
        std::size_t start = pos_;
        bool negate = false;
        if (At() == '+' || At() == '-') {
            negate = At() == '-';
            ++pos_;
            SkipSpaces();
        }
        if (At() == '$' && IsHexDigit(At(1))) {
            ++pos_;
            value = HexDigits();
        } else if (At() == '0' && (At(1) == 'x' || At(1) == 'X') && IsHexDigit(At(2))) {
            pos_ += 2;
            value = HexDigits();
        } else if (At() == '0' && (At(1) == 'b' || At(1) == 'B') &&
                   (IsBinDigit(At(2)) || At(2) == '_')) {
            pos_ += 2;
            std::uint64_t bits = 0;
            for (; IsBinDigit(At()) || At() == '_'; ++pos_)
                if (At() != '_') bits = (bits << 1) | static_cast<std::uint64_t>(At() - '0');
            value = static_cast<double>(static_cast<std::int64_t>(bits));
        } else if (!Decimal(value)) {
            pos_ = start;
            return false;
        }
        // One suffix is read, and case matters: "5M" is 5000000, "5m" is 0.005. It applies to
        // prefixed numbers too, so "$10K" is 16 * 1000 = 16000.
        switch (At()) {
        case '%':
            ++pos_;
            value /= 100.0;
            break;
        case 'K':
            ++pos_;
            value = Finite(value * 1e3);
            break;
        case 'M':
            ++pos_;
            value = Finite(value * 1e6);
            break;
        case 'm':
            ++pos_;
            value /= 1e3;
            break;
        case 'u':
            ++pos_;
            value /= 1e6;
            break;
        case 'P':
            // A "P" without the "I" is left unread and does not change the value.
            if (At(1) == 'I') {
                pos_ += 2;
                value = Finite(value * kPi);
            }
            break;
        default: break;
        }
        if (negate) value = -value;
        return true;
    }

    // Hex digits accumulated in 64 bits (wrapping), read as a signed 64-bit integer.
    double HexDigits() {
        // Unlike the "H" form there is no 32-bit reading here: $FFFFFFFF is 4294967295, while
        // 0FFFFFFFFh is -1. Beyond 16 digits the leading ones are shifted out.
        std::uint64_t bits = 0;
        for (; IsHexDigit(At()); ++pos_)
            bits = (bits << 4) | HexValue(At());
        return static_cast<double>(static_cast<std::int64_t>(bits));
    }

    // A run of digits with at most one "." and at most one exponent mark (after a digit, with
    // "-" allowed right after it), converted with "." as the decimal separator.
    bool Decimal(double& value) {
        std::size_t start = pos_;
        bool dot = false, exponent = false, digit = false;
        // Collects the longest run that could be a number. A second "." ends it, as does a "-"
        // that is not right after the exponent mark, so "1-2" stops after the 1.
        for (;; ++pos_) {
            char c = At();
            if (IsDigit(c))
                digit = true;
            else if (c == '.' && !dot)
                dot = true;
            else if ((c == 'E' || c == 'e') && digit && !exponent)
                exponent = true;
            else if (c == '-' && pos_ > start && (text_[pos_ - 1] == 'E' || text_[pos_ - 1] == 'e'))
                continue;
            else
                break;
        }
        if (pos_ == start) return false;
        std::string_view run = text_.substr(start, pos_ - start);
        // from_chars ignores the locale, so "." is the decimal separator whatever the system
        // settings.
        auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
        // The whole run must convert. "1e" or a lone "." is collected above but rejected here.
        if (end != run.data() + run.size() || ec == std::errc::invalid_argument) {
            throw ECalcConvertError("'" + std::string(run) +
                                    "' is not a valid floating point value");
        }
        // The sign of the exponent tells the two cases apart: "1e-400" becomes 0, "1e400" throws.
        if (ec == std::errc::result_out_of_range) {
            // Too small to represent is zero; too large is not a number we can hold.
            if (run.find("e-") == std::string_view::npos &&
                run.find("E-") == std::string_view::npos)
                throw ECalcConvertError("'" + std::string(run) +
                                        "' is not a valid floating point value");
            // from_chars leaves value untouched on a range error, so the zero has to be stored
            // explicitly.
            value = 0.0;
        }
        return true;
    }

    // Consumes the word when it stands here in one of the two spellings (and, when asked, is
    // followed by a space, tab, "$", "(" or digit).
    bool MatchWord(std::string_view upper, std::string_view lower, bool needFollower) {
        // Compares one spelling in full, so mixed case such as "And" does not match. Both
        // spellings must have the same length, because the size of the upper one is used for both.
        auto here = [&](std::string_view w) {
            for (std::size_t i = 0; i < w.size(); ++i)
                if (At(i) != w[i]) return false;
            return true;
        };
        if (!here(upper) && !here(lower)) return false;
        if (needFollower && !IsWordFollower(At(upper.size()))) return false;
        pos_ += upper.size();
        return true;
    }

    // Steps by whole characters, because continuation bytes are not name characters themselves.
    // The min keeps a multi-byte character cut off at the end of the text from carrying the
    // position past it.
    std::string ReadName() {
        std::size_t start = pos_;
        while (IsNameChar(At()))
            pos_ = std::min(pos_ + CharLength(At()), text_.size());
        return std::string(text_.substr(start, pos_ - start));
    }

    // Line breaks are not skipped, so an expression ends at one.
    void SkipSpaces() {
        while (At() == ' ' || At() == '\t')
            ++pos_;
    }

    // Past the end this yields 0, which matches no operator, digit or name, so lookahead needs no
    // bounds checks. The constructor cuts the text at its first 0, so a 0 here means the end.
    char At(std::size_t ahead = 0) const {
        std::size_t i = pos_ + ahead;
        return i < text_.size() ? text_[i] : '\0';
    }

    // The (whole) character at the position, or the terminating character 0.
    std::string CharHere() const {
        if (pos_ >= text_.size()) return std::string(1, '\0');
        return std::string(text_.substr(pos_, std::min(CharLength(At()), text_.size() - pos_)));
    }

    std::string Rest() const {
        // substr throws when the position is past the end, hence the test.
        return pos_ < text_.size() ? std::string(text_.substr(pos_)) : std::string();
    }

    std::string_view text_;
    std::size_t pos_;
    const TCalcCallback& callback_;
    TCalcOptions options_;
    int depth_ = 0;
};

} // namespace

double Evaluate(std::string_view text, std::size_t& pos, const TCalcCallback& callback,
                TCalcOptions options) {
    // Must be declared before advance: locals are destroyed in reverse order, so the calculator
    // still exists when the position is copied back.
    Calculator calculator(text, pos, callback, options);
    struct Advance { // the position moves past what was read even when evaluation fails
        Calculator& c;
        std::size_t& pos;
        ~Advance() { pos = c.Position(); }
    } advance{calculator, pos};
    return calculator.Statements();
}

// Starts at the beginning and drops the final position, so the caller does not learn of unread
// text: "2 )" simply returns 2.
double Evaluate(std::string_view text, const TCalcCallback& callback, TCalcOptions options) {
    std::size_t pos = 0;
    return Evaluate(text, pos, callback, options);
}

// Returning false means the name is unknown, which Primary turns into an ECalcAbort. Names are
// case-sensitive, and angles are in radians.
bool TMyCalculateFloatSinCosFunc::Calculate(const std::string& name, double& value,
                                            TCalcMode mode) {
    if (mode == TCalcMode::GetLabel) {
        if (name != "PI") return false;
        value = kPi;
        return true;
    }
    // Storing and adding to labels are refused, so with this callback "a=1" ends in ECalcAbort.
    if (mode != TCalcMode::CallFunction) return false;
    double x = value;
    if (name == "sin(")
        value = std::sin(x);
    else if (name == "cos(")
        value = std::cos(x);
    else if (name == "tan(")
        value = std::tan(x);
    else if (name == "exp(")
        value = Finite(std::exp(x));
    else if (name == "log(" || name == "ln(") {
        // Tested before taking the logarithm, whose minus infinity at zero would otherwise be
        // reported as an overflow.
        if (x == 0.0) throw EZeroDivide();
        if (x < 0.0) throw EInvalidOp();
        // "log(" is the base 10 logarithm and "ln(" the natural one: log(100) is 2.
        value = name == "ln(" ? std::log(x) : std::log10(x);
    } else
        return false;
    value = Finite(value);
    return true;
}

} // namespace nelvora::calc
