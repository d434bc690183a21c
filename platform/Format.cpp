#include "Format.h"

#include "Exceptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nelvora {
namespace {

[[noreturn]] void Invalid(std::string_view format) {
    throw EConvertError("Format '" + std::string(format) +
                        "' invalid or incompatible with argument");
}
[[noreturn]] void Missing(std::string_view format) {
    throw EConvertError("No argument for format '" + std::string(format) + "'");
}

bool IsInteger(const FormatArg& a) {
    return a.kind == FormatArg::Kind::Integer || a.kind == FormatArg::Kind::Int64;
}

std::string Printf(const char* fmt, int prec, double v) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
    if (n < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, prec, v);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// A decimal string's magnitude raised by one unit in its last digit ("0.12" -> "0.13",
// "-9.9" -> "-10.0"); true when the carry ran out of digits and a "1" went in front.
bool IncrementLastDigit(std::string& s) {
    for (std::size_t i = s.size(); i-- > 0;) {
        char& c = s[i];
        if (c < '0' || c > '9') continue;
        if (c != '9') {
            ++c;
            return false;
        }
        c = '0';
    }
    s.insert(s.begin() + ((!s.empty() && s[0] == '-') ? 1 : 0), '1');
    return true;
}

// More digits than any double's exact decimal expansion has: 1074 after the point at most,
// 767 significant ones at most.
constexpr int kExactDigits = 1100;

// printf's "%.*f" (fixed, prec decimals) or "%.*E" (prec decimals after the first significant
// digit), with the toolkit's rounding: the decimal digits of the value are cut, and a tie (the
// digits after the cut are exactly a 5) goes away from zero. printf rounds the exact value too
// but sends a tie to the even neighbour (2.5 -> "2", 0.125 -> "0.12"); every other value
// comes out the same in both.
std::string Rounded(char conv, int prec, double v) {
    const char* fmt = conv == 'f' ? "%.*f" : "%.*E";
    std::string s = Printf(fmt, prec, v);
    if (!std::isfinite(v)) return s;
    // A tie is exact at one more digit and ends in 5 there; anything else is settled.
    const std::string oneMore = Printf(fmt, prec + 1, v);
    const std::size_t expAt = conv == 'f' ? oneMore.size() : oneMore.find('E');
    if (expAt == 0 || expAt == std::string::npos || oneMore[expAt - 1] != '5') return s;
    const std::string exact = Printf(fmt, prec + kExactDigits, v);
    const std::size_t exactEnd = conv == 'f' ? exact.size() : exact.find('E');
    const std::size_t cut = exact.find('.') + 1 + static_cast<std::size_t>(prec);
    if (exact[cut] != '5') return s;
    for (std::size_t i = cut + 1; i < exactEnd; ++i)
        if (exact[i] != '0') return s;
    // The digits before the cut are exact: raise them by one unit.
    std::string kept = exact.substr(0, prec == 0 ? cut - 1 : cut);
    const bool carried = IncrementLastDigit(kept);
    if (conv == 'f') return kept;
    int exp10 = std::atoi(exact.c_str() + exactEnd + 1);
    if (carried) {
        // "9.95E+00" became "10.0": drop the second digit (a 0), which moves the point to
        // its place after the first, and count the new power of ten.
        kept.erase((kept[0] == '-' ? 1 : 0) + 1, 1);
        ++exp10;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    return kept + tail;
}

// NaN and infinities print as the toolkit does.
bool NonFinite(double v, std::string& out) {
    if (std::isnan(v))
        out = "NAN";
    else if (std::isinf(v))
        out = v < 0 ? "-INF" : "INF";
    else
        return false;
    return true;
}

std::string WithThousands(const std::string& fixed) {
    std::size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    std::size_t dot = fixed.find('.');
    std::size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
    std::string out = fixed.substr(0, start);
    for (std::size_t i = start; i < intEnd; ++i) {
        out += fixed[i];
        std::size_t left = intEnd - i - 1;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    out += fixed.substr(intEnd);
    return out;
}

// "d.dddE+ddd" with `digits` significant digits and at least three exponent digits.
std::string Scientific(double v, int digits, int minExpDigits) {
    std::string s;
    if (NonFinite(v, s)) return s;
    if (digits < 1) digits = 1;
    if (digits > 18) digits = 18;
    s = Rounded('E', digits - 1, v);
    std::size_t e = s.find('E');
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string exp = s.substr(e + 2);
    while (exp.size() > 1 && exp[0] == '0')
        exp.erase(0, 1);
    while (static_cast<int>(exp.size()) < minExpDigits)
        exp.insert(0, "0");
    return mant + "E" + sign + exp;
}

std::string General(double v, int digits) {
    std::string s;
    if (NonFinite(v, s)) return s;
    if (digits < 1 || digits > 18) digits = 15;
    if (v == 0.0) return "0";
    int exp10 = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    // Rounding may carry into a new digit (9.99 -> 10.0); %E tells the true exponent.
    std::string probe = Rounded('E', digits - 1, v);
    exp10 = std::atoi(probe.c_str() + probe.find('E') + 1);
    if (exp10 < -5 || exp10 >= digits) {
        std::string sci = Scientific(v, digits, 0);
        std::size_t e = sci.find('E');
        std::string mant = sci.substr(0, e);
        if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0')
                mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
        }
        return mant + sci.substr(e);
    }
    s = Rounded('f', std::max(0, digits - 1 - exp10), v);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::string Hex(std::uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

} // namespace

std::string Format(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    std::size_t argIndex = 0;
    std::size_t i = 0;
    auto next = [&]() -> const FormatArg& {
        if (argIndex >= args.size()) Missing(format);
        return args[argIndex++];
    };
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= format.size()) Invalid(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A number read here may turn out to be an index ("2:") or the width.
        auto readNumber = [&](int& value) -> bool {
            if (i < format.size() && format[i] == '*') {
                const FormatArg& a = next();
                if (!IsInteger(a)) Invalid(format);
                value = static_cast<int>(a.integer);
                ++i;
                return true;
            }
            bool any = false;
            value = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                if (value < 100000) value = value * 10 + (format[i] - '0');
                any = true;
                ++i;
            }
            return any;
        };
        int number = 0;
        bool haveNumber = readNumber(number);
        if (haveNumber && i < format.size() && format[i] == ':') {
            argIndex = static_cast<std::size_t>(std::max(number, 0));
            ++i;
            haveNumber = false;
        }
        bool left = false;
        if (!haveNumber && i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = -1;
        if (haveNumber)
            width = number;
        else if (readNumber(number))
            width = number;
        if (width < 0 && haveNumber) width = 0;
        int prec = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!readNumber(prec)) prec = 0;
        }
        if (i >= format.size()) Invalid(format);
        char type = format[i++];
        if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
        const FormatArg& a = next();
        std::string s;
        switch (type) {
        case 'd':
        case 'u': {
            if (!IsInteger(a)) Invalid(format);
            std::uint64_t mag;
            bool negative = false;
            if (type == 'u') {
                mag = a.kind == FormatArg::Kind::Integer
                          ? static_cast<std::uint32_t>(static_cast<std::int32_t>(a.integer))
                          : static_cast<std::uint64_t>(a.integer);
            } else {
                negative = a.integer < 0;
                mag = negative ? 0 - static_cast<std::uint64_t>(a.integer)
                               : static_cast<std::uint64_t>(a.integer);
            }
            s = std::to_string(mag);
            if (prec > 0 && static_cast<int>(s.size()) < prec)
                s.insert(0, static_cast<std::size_t>(prec) - s.size(), '0');
            if (negative) s.insert(0, "-");
            break;
        }
        case 'x': {
            if (!IsInteger(a)) Invalid(format);
            std::uint64_t bits =
                a.kind == FormatArg::Kind::Integer
                    ? static_cast<std::uint32_t>(static_cast<std::int32_t>(a.integer))
                    : static_cast<std::uint64_t>(a.integer);
            s = Hex(bits);
            if (prec > 0 && static_cast<int>(s.size()) < prec)
                s.insert(0, static_cast<std::size_t>(prec) - s.size(), '0');
            break;
        }
        case 'f':
        case 'n':
        case 'm': {
            if (a.kind != FormatArg::Kind::Float) Invalid(format);
            if (prec < 0 || prec > 18) prec = 2;
            if (!NonFinite(a.real, s)) {
                s = Rounded('f', prec, a.real);
                if (type != 'f') s = WithThousands(s);
            }
            break;
        }
        case 'e':
            if (a.kind != FormatArg::Kind::Float) Invalid(format);
            s = Scientific(a.real, prec < 0 ? 15 : prec, 3);
            break;
        case 'g':
            if (a.kind != FormatArg::Kind::Float) Invalid(format);
            s = General(a.real, prec < 0 ? 15 : prec);
            break;
        case 's':
            if (a.kind == FormatArg::Kind::String)
                s = a.text;
            else if (a.kind == FormatArg::Kind::Char)
                s = std::string(1, static_cast<char>(a.integer));
            else
                Invalid(format);
            if (prec >= 0 && static_cast<std::size_t>(prec) < s.size())
                s.resize(static_cast<std::size_t>(prec));
            break;
        case 'p':
            if (a.kind != FormatArg::Kind::Pointer) Invalid(format);
            s = Hex(static_cast<std::uint64_t>(a.integer));
            s.insert(0, 16 - s.size(), '0');
            break;
        default: Invalid(format);
        }
        if (width > 0 && static_cast<int>(s.size()) < width) {
            std::string pad(static_cast<std::size_t>(width) - s.size(), ' ');
            s = left ? s + pad : pad + s;
        }
        out += s;
    }
    return out;
}

} // namespace nelvora
