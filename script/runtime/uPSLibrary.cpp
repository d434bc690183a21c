// The library routines, native functions called through the host call bridge. A raised
// floating-point status flag (Cosh(1000)) is reported by the bridge as the math error it is.

#include "uPSLibrary.h"

#include "Format.h"
#include "uPSBridge.h"
#include "uPSStrings.h"
#include "uPSUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nelvora::ps {

namespace {

// --- numbers ------------------------------------------------------------------------------

double MaxF(double a, double b) {
    // A NaN on either side makes the comparison false, so b is returned: MaxF(NaN, 1) is 1, but
    // MaxF(1, NaN) is NaN. MinF behaves the same way.
    return a > b ? a : b;
}
double MinF(double a, double b) {
    return a < b ? a : b;
}
std::int32_t MaxI(std::int32_t a, std::int32_t b) {
    return a > b ? a : b;
}
std::int32_t MinI(std::int32_t a, std::int32_t b) {
    return a < b ? a : b;
}
std::int64_t MaxI64(std::int64_t a, std::int64_t b) {
    return a > b ? a : b;
}
std::int64_t MinI64(std::int64_t a, std::int64_t b) {
    return a < b ? a : b;
}

// An integer result that does not fit is an invalid operation, as on a trapping FPU.
std::int32_t ToInt32(double r) {
    // The test is written as a negated range so that NaN, which fails both comparisons, also
    // raises. It must come before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw EInvalidOp();
    return static_cast<std::int32_t>(r);
}
std::int32_t Floor(double x) {
    return ToInt32(std::floor(x));
}
std::int32_t Ceil(double x) {
    return ToInt32(std::ceil(x));
}
std::int32_t Sign(double x) {
    // Both zeros and NaN fail the two comparisons and give 0.
    return x > 0 ? 1 : x < 0 ? -1 : 0;
}
bool Odd(std::int64_t x) {
    return (x & 1) != 0;
}
double Sinh(double x) {
    return std::sinh(x);
}
double Cosh(double x) {
    return std::cosh(x);
}
double Tanh(double x) {
    return std::tanh(x);
}
double Log2(double x) {
    return std::log2(x);
}

// --- random numbers -------------------------------------------------------------------------

struct TRandom {
    std::uint32_t seed = 0;
    // The unsigned arithmetic wraps modulo 2^32, and the new seed is also the number drawn. From
    // seed 0 the first draw is 1 and the second is 0x08088406.
    std::uint32_t Next() { return seed = seed * 0x08088405u + 1u; }
};

double RandomFloat(TRandom* r) {
    // Scaling by 2^-32 gives a result from 0 up to but not including 1; a double holds every
    // 32-bit draw exactly, so the largest one does not round up to 1.
    return static_cast<double>(r->Next()) * (1.0 / 4294967296.0);
}
std::int32_t RandomInt(TRandom* r, std::int32_t range) {
    const std::int64_t draw = static_cast<std::int64_t>(r->Next());
    // The high half of the 64-bit product scales the draw to 0..range-1 without a division: a draw
    // of 0x80000000 with range 10 gives 5. Range 0 gives 0, but still advances the seed.
    return static_cast<std::int32_t>((draw * range) >> 32);
}
void Randomize(TRandom* r) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Only the low 32 bits of the microsecond count are kept, so the seed value wraps about every
    // 71 minutes.
    r->seed = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}
std::int32_t GetRandSeed(TRandom* r) {
    return static_cast<std::int32_t>(r->seed);
}
void SetRandSeed(TRandom* r, std::int32_t seed) {
    r->seed = static_cast<std::uint32_t>(seed);
}
// The generator's registration owns it; nothing calls it.
bool RandomStateHandler(TPSExec&, TPSExternalProcRec&, TPSStack&, TPSStack&) {
    return false;
}
void ReleaseRandom(void* data1, void*) {
    delete static_cast<TRandom*>(data1);
}

// --- strings ---------------------------------------------------------------------------------

char Upper(char c) {
    // Only ASCII letters change and each byte maps to one byte, so lengths and positions stay the
    // same; StringReplace depends on that.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char UpCase(char c) {
    return Upper(c);
}

// At most 255 digits: a wider field is padding no lesson means.
void IntToHexN(PSString* result, std::uint64_t v, std::int32_t digits, int width) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    // The s.empty() test lets one digit through when v is 0, giving "0" and not an empty text. For
    // 255 the loop prepends F twice and stops as v reaches 0.
    for (int i = 0; i < width / 4 && (v != 0 || s.empty()); ++i, v >>= 4)
        s.insert(s.begin(), kHex[v & 15]);
    digits = std::min(digits, 255);
    // The digit count is only a minimum: a longer number is never cut, and a zero or negative
    // count adds nothing.
    if (static_cast<std::int32_t>(s.size()) < digits)
        s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
    *result = PSString(s);
}
void IntToHex(PSString* result, std::int32_t v, std::int32_t digits) {
    IntToHexN(result, static_cast<std::uint32_t>(v), digits, 32);
}
void IntToHex64(PSString* result, std::int64_t v, std::int32_t digits) {
    IntToHexN(result, static_cast<std::uint64_t>(v), digits, 64);
}

void TrimLeft(PSString* result, const PSString& s) {
    std::string_view v = s.view();
    // Control characters are trimmed along with spaces. The unsigned cast keeps bytes from 128 up,
    // which could be negative as plain char, from counting as blanks.
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ')
        v.remove_prefix(1);
    *result = PSString(v);
}
void TrimRight(PSString* result, const PSString& s) {
    std::string_view v = s.view();
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ')
        v.remove_suffix(1);
    *result = PSString(v);
}

// The difference of the first bytes that differ, else of the lengths.
std::int32_t Compare(std::string_view a, std::string_view b, bool ignoreCase) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Bytes are compared as unsigned, so those from 128 up sort after ASCII. Case is folded
        // only for the comparison, and the result is the difference of the folded bytes.
        const auto x = static_cast<unsigned char>(ignoreCase ? Upper(a[i]) : a[i]);
        const auto y = static_cast<unsigned char>(ignoreCase ? Upper(b[i]) : b[i]);
        if (x != y) return static_cast<std::int32_t>(x) - static_cast<std::int32_t>(y);
    }
    return static_cast<std::int32_t>(a.size()) - static_cast<std::int32_t>(b.size());
}
std::int32_t CompareStr(const PSString& a, const PSString& b) {
    return Compare(a.view(), b.view(), false);
}
std::int32_t CompareText(const PSString& a, const PSString& b) {
    return Compare(a.view(), b.view(), true);
}
bool SameText(const PSString& a, const PSString& b) {
    // Texts of different length cannot match, as folding keeps the length, so the size test saves
    // the byte loop.
    return a.size() == b.size() && Compare(a.view(), b.view(), true) == 0;
}

// Flags: bit 0 rfReplaceAll, bit 1 rfIgnoreCase.
void StringReplace(PSString* result, const PSString& s, const PSString& oldPattern,
                   const PSString& newPattern, std::uint8_t flags) {
    const std::string_view text = s.view(), old = oldPattern.view();
    // An empty pattern would be found at the same position again and again, and a replace-all loop
    // would never advance.
    if (old.empty()) {
        *result = s;
        return;
    }
    // The search runs on these copies, which may be upper-cased, while the output is cut from the
    // original text, so unmatched parts keep their case.
    std::string hay(text), needle(old);
    if (flags & 2) {
        for (char& c : hay)
            c = Upper(c);
        for (char& c : needle)
            c = Upper(c);
    }
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = hay.find(needle, from);
        if (at == std::string::npos) break;
        out.append(text.substr(from, at - from));
        out.append(newPattern.view());
        // The search goes on after the match in the source, so inserted text is not searched
        // again: replacing all "aa" by "a" in "aaa" gives "aa".
        from = at + needle.size();
        if (!(flags & 1)) break;
    }
    out.append(text.substr(from));
    *result = PSString(out);
}

void BoolToStr(PSString* result, bool b, bool useBoolStrs) {
    *result = PSString(useBoolStrs ? (b ? "True" : "False") : (b ? "-1" : "0"));
}

double StrToFloatDef(const PSString& s, double def) {
    try {
        return StrToFloat(s.view());
    } catch (const EPSConvertError&) {
        // Only a conversion error selects the default; other exceptions pass through to the
        // caller.
        return def;
    }
}

void FloatToStrFS(PSString* result, double v, std::uint8_t format, std::int32_t precision,
                  std::int32_t digits) {
    *result = PSString(FloatToStrF(v, format, precision, digits));
}
void FormatFloatS(PSString* result, const PSString& format, double v) {
    *result = PSString(FormatFloat(format.view(), v));
}

std::string Printf(const char* fmt, int prec, double v) {
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
    // snprintf returns the length the full text would need, which can exceed the buffer, so the
    // count is capped at the 399 characters stored before the terminator. An error result gives an
    // empty string.
    return std::string(buf, static_cast<std::size_t>(n < 0 ? 0 : std::min<int>(n, 399)));
}

// Fixed point with `decimals` digits, a half rounded away from zero as Object Pascal does
// (printf would round 1.25 to the even 1.2).
std::string Fixed(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // For 1.25 and one decimal, 12.5 rounds to 13 and gives 1.3. From 1e15 up the scaled value
    // nears the limit of exact integers in a double, so v is left for printf to round.
    if (std::fabs(v) * scale < 1e15) v = std::round(v * scale) / scale;
    return Printf("%.*f", decimals, v);
}

// "d.dddE+dd": `significant` digits, at least `expDigits` exponent digits, the sign always.
std::string Exponent(double v, int significant, int expDigits) {
    std::string s = Printf("%.*E", std::max(0, significant - 1), v);
    // Splits the printf text around the E and its sign to rebuild the exponent: 1500 with 3 digits
    // prints as 1.50E+03, loses the leading zero and becomes 1.50E+3. Needs a finite v, as the
    // texts for infinity and NaN have no E.
    const std::size_t e = s.find('E');
    std::string mant = s.substr(0, e), exp = s.substr(e + 2);
    const char sign = s[e + 1];
    while (exp.size() > 1 && exp[0] == '0')
        exp.erase(0, 1);
    while (static_cast<int>(exp.size()) < expDigits)
        exp.insert(0, "0");
    return mant + "E" + sign + exp;
}

// Thousands separators in the integer part of a fixed-point text.
std::string Grouped(const std::string& fixed) {
    const std::size_t start = !fixed.empty() && fixed[0] == '-' ? 1 : 0;
    // A text without a point is taken as all integer digits, which lets FormatFloat pass its
    // integer part alone.
    const std::size_t dot = std::min(fixed.find('.'), fixed.size());
    std::string out = fixed.substr(0, start);
    for (std::size_t i = start; i < dot; ++i) {
        out += fixed[i];
        const std::size_t left = dot - i - 1;
        // A comma follows a digit when a multiple of three digits remains: in 1234567.5 that is
        // after the 1 and the 4, giving 1,234,567.5.
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out + fixed.substr(dot);
}

} // namespace

std::string FloatToStrF(double v, int format, int precision, int digits) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    precision = std::clamp(precision, 1, 18);
    digits = std::clamp(digits, 0, 18);
    // The value is first rounded to `precision` significant digits.
    const double r = std::strtod(Printf("%.*e", precision - 1, v).c_str(), nullptr);
    switch (format) {
    case 1: return Exponent(r, precision, std::min(digits, 4));
    case 2:
    case 3:
    case 4: {
        // A value with more integer digits than the precision allows switches to exponent form:
        // 1234567 at precision 4 is rounded to 1235000 and printed as 1.235E+6.
        if (r != 0 && std::fabs(r) >= std::pow(10.0, precision)) return Exponent(r, precision, 0);
        std::string s = Fixed(r, digits);
        return format == 2 ? s : Grouped(s);
    }
    default: return Format("%.*g", {precision, r});
    }
}

std::string FormatFloat(std::string_view format, double v) {
    if (format.empty() || !std::isfinite(v)) return FloatToStrF(v, 0, 15, 0);
    // Sections: positive;negative;zero. The negative section prints the absolute value.
    std::vector<std::string> sections(1);
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // Quoted text is copied with its quotes so that a semicolon inside it does not split the
        // section; the placeholder scan below removes the quotes. An unclosed quote runs to the
        // end of the format.
        if (c == '\'' || c == '"') {
            const std::size_t end = format.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? format.size() : end + 1;
            sections.back().append(format.substr(i, stop - i));
            i = stop - 1;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    std::string sec = sections[0];
    bool negSection = false;
    // The section is chosen from the value before rounding, so -0.001 with "0.00;(0.00)" prints
    // (0.00). An empty negative section falls back to the first one, and the minus sign is then
    // added at the end.
    if (v < 0 && sections.size() >= 2 && !sections[1].empty()) {
        sec = sections[1];
        negSection = true;
    } else if (v == 0 && sections.size() >= 3 && !sections[2].empty()) {
        sec = sections[2];
    }
    // Read the placeholders; literal text before the first one is a prefix, the rest a suffix.
    std::string prefix, suffix;
    int minInt = 0, minFrac = 0, maxFrac = 0, expDigits = -1;
    bool seenDigit = false, afterPoint = false, thousands = false, expPlus = false;
    for (std::size_t i = 0; i < sec.size(); ++i) {
        const char c = sec[i];
        // Once a placeholder has been seen, all literals go after the number, even those standing
        // between placeholders.
        std::string& lit = seenDigit ? suffix : prefix;
        if (c == '\'' || c == '"') {
            const std::size_t end = sec.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? sec.size() : end;
            lit += sec.substr(i + 1, stop - i - 1);
            i = stop;
        } else if ((c == 'E' || c == 'e') && i + 1 < sec.size() &&
                   (sec[i + 1] == '+' || sec[i + 1] == '-') && expDigits < 0) {
            expPlus = sec[i + 1] == '+';
            expDigits = 0;
            i += 2;
            while (i < sec.size() && sec[i] == '0')
                ++expDigits, ++i;
            // The loop's own increment follows, so stepping back keeps the character after the
            // exponent zeros from being skipped.
            --i;
        } else if (expDigits < 0 && (c == '0' || c == '#')) {
            seenDigit = true;
            if (afterPoint) {
                ++maxFrac;
                // The last 0 after the point sets the minimum, so a # before it also becomes a
                // required digit: "0.#0#" needs two decimals and allows three.
                if (c == '0') minFrac = maxFrac;
            } else if (c == '0') {
                ++minInt;
            }
        } else if (expDigits < 0 && c == '.' && !afterPoint) {
            afterPoint = true;
            seenDigit = true;
        } else if (expDigits < 0 && c == ',' && !afterPoint) {
            thousands = true;
        } else {
            lit += c;
        }
    }
    if (!seenDigit) return prefix + suffix;
    double a = negSection ? std::fabs(v) : v;
    std::string exp;
    if (expDigits >= 0) {
        // Scientific: as many integer digits as the placeholders ask for (at least one).
        const int intDigits = std::max(1, minInt);
        int e = 0;
        if (a != 0) {
            // The exponent is chosen to leave intDigits digits before the point: 12345 with
            // "0.00E+00" gets e = 4 and a = 1.2345, and prints 1.23E+04.
            e = static_cast<int>(std::floor(std::log10(std::fabs(a)))) - (intDigits - 1);
            a /= std::pow(10.0, e);
            // Rounding may carry into one more integer digit.
            if (std::fabs(std::strtod(Printf("%.*f", maxFrac, a).c_str(), nullptr)) >=
                std::pow(10.0, intDigits)) {
                a /= 10;
                ++e;
            }
        }
        std::string ed = std::to_string(std::abs(e));
        while (static_cast<int>(ed.size()) < expDigits)
            ed.insert(0, "0");
        exp = "E" + std::string(e < 0 ? "-" : expPlus ? "+" : "") + ed;
    }
    std::string s = Fixed(a, maxFrac);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const std::size_t dot = s.find('.');
    std::string intPart = s.substr(0, dot),
                frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Fixed printed maxFrac decimals; trailing zeros beyond the required ones are dropped, so 1.5
    // with "0.0#" shows 1.5 and not 1.50.
    while (static_cast<int>(frac.size()) > minFrac && frac.back() == '0')
        frac.pop_back();
    while (intPart.size() > 1 && intPart[0] == '0')
        intPart.erase(0, 1);
    // Without a 0 placeholder before the point a lone zero disappears: 0.5 with "#.##" prints .5,
    // and 0 with "#" prints no digits.
    if (intPart == "0" && minInt == 0) intPart.clear();
    while (static_cast<int>(intPart.size()) < minInt)
        intPart.insert(0, "0");
    // Grouping follows the zero padding so that padded digits are separated too: 12 with "0,000"
    // becomes 0012, then 0,012.
    if (thousands) intPart = Grouped(intPart);
    std::string number = intPart + (frac.empty() ? "" : "." + frac) + exp;
    // A value that rounds to nothing shows no minus sign.
    const bool allZero = intPart.find_first_not_of("0,") == std::string::npos &&
                         frac.find_first_not_of('0') == std::string::npos;
    // The sign goes directly before the digits and after the prefix, so -5 with "$0.00" prints
    // $-5.00.
    if (negative && !allZero) number.insert(0, "-");
    return prefix + number + suffix;
}

void RegisterLibraryRoutines(TPSExec& ex) {
    registerHostFunction(ex, &MaxF, "Max");
    registerHostFunction(ex, &MinF, "Min");
    registerHostFunction(ex, &MaxI, "!MaxInt");
    registerHostFunction(ex, &MinI, "!MinInt");
    registerHostFunction(ex, &MaxI64, "!MaxInt64");
    registerHostFunction(ex, &MinI64, "!MinInt64");
    registerHostFunction(ex, &Floor, "Floor");
    registerHostFunction(ex, &Ceil, "Ceil");
    registerHostFunction(ex, &Sign, "Sign");
    registerHostFunction(ex, &Odd, "Odd");
    registerHostFunction(ex, &Sinh, "Sinh");
    registerHostFunction(ex, &Cosh, "Cosh");
    registerHostFunction(ex, &Tanh, "Tanh");
    registerHostFunction(ex, &Log2, "Log2");
    registerHostFunction(ex, &IntToHex, "IntToHex");
    registerHostFunction(ex, &IntToHex64, "!IntToHex64");
    registerHostFunction(ex, &FloatToStrFS, "FloatToStrF");
    registerHostFunction(ex, &FormatFloatS, "FormatFloat");
    registerHostFunction(ex, &TrimLeft, "TrimLeft");
    registerHostFunction(ex, &TrimRight, "TrimRight");
    registerHostFunction(ex, &SameText, "SameText");
    registerHostFunction(ex, &CompareStr, "CompareStr");
    registerHostFunction(ex, &CompareText, "CompareText");
    registerHostFunction(ex, &StringReplace, "StringReplace");
    registerHostFunction(ex, &BoolToStr, "BoolToStr");
    registerHostFunction(ex, &StrToFloatDef, "StrToFloatDef");
    registerHostFunction(ex, &UpCase, "UpCase");
    // One generator per set of registrations, freed with them.
    auto* random = new TRandom;
    // This registration carries ReleaseRandom, which deletes the generator; the methods below only
    // borrow the same pointer and so share one seed. That seed starts at 0, so the sequence
    // repeats for each new generator until Randomize or !SetRandSeed changes it.
    ex.registerFunctionName("!RandomState", &RandomStateHandler, random, nullptr, &ReleaseRandom);
    registerHostMethod(ex, random, &RandomFloat, "Random");
    registerHostMethod(ex, random, &RandomInt, "!RandomInt");
    registerHostMethod(ex, random, &Randomize, "Randomize");
    registerHostMethod(ex, random, &GetRandSeed, "!GetRandSeed");
    registerHostMethod(ex, random, &SetRandSeed, "!SetRandSeed");
}

} // namespace nelvora::ps
