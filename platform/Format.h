#pragma once
// The format routine: "%" ["index:"] ["-"] [width] ["." precision] type, where width and
// precision may be "*" (taken from the next integer argument) and type is one of
//   d  decimal integer; precision = minimum digits (zero-padded)
//   u  unsigned decimal (the integer's bit pattern)
//   x  upper-case hexadecimal; precision = minimum digits
//   f  fixed point; precision = decimals (2 by default)
//   n  like f with thousands separators
//   m  money: like n, 2 decimals by default
//   e  scientific, "d.ddE+ddd"; precision = significant digits (15 by default)
//   g  general: the shorter of fixed and scientific; precision = significant digits (15)
//   s  text; precision = maximum characters
//   p  pointer, 16 hexadecimal digits
// "%%" is a percent sign. The result is at least width characters, right-justified, or
// left-justified with "-". A directive that does not suit its argument, or an argument that is
// missing, raises EConvertError. The script runtime's Format built-in uses the same routine.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace nelvora {

struct FormatArg {
    enum class Kind : std::uint8_t { Integer, Int64, Float, String, Char, Pointer, Boolean };

    Kind kind = Kind::Integer;
    std::int64_t integer = 0; // Integer, Int64, Char (the byte), Pointer, Boolean
    double real = 0.0;        // Float
    std::string text;         // String

    FormatArg(int v) : kind(Kind::Integer), integer(v) {}
    FormatArg(long v) : kind(Kind::Int64), integer(v) {}
    FormatArg(long long v) : kind(Kind::Int64), integer(v) {}
    FormatArg(double v) : kind(Kind::Float), real(v) {}
    FormatArg(std::string_view v) : kind(Kind::String), text(v) {}
    FormatArg(const char* v) : kind(Kind::String), text(v) {}
    FormatArg(const std::string& v) : kind(Kind::String), text(v) {}
    FormatArg(char v) : kind(Kind::Char), integer(static_cast<unsigned char>(v)) {}
    FormatArg(bool v) : kind(Kind::Boolean), integer(v) {}
    static FormatArg Pointer(const void* p) {
        FormatArg a(0);
        a.kind = Kind::Pointer;
        a.integer = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
        return a;
    }
};

std::string Format(std::string_view format, std::span<const FormatArg> args);
inline std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    return Format(format, std::span<const FormatArg>(args.begin(), args.size()));
}

} // namespace nelvora
