/*
 * Trims, folds and parses text byte by byte, without regard to locale. Both number parsers trim
 * first and then demand that from_chars consume the whole rest, so "12ab" is refused rather than
 * read as 12. StrToInt turns the empty result into an exception.
 */
#include "StrUtils.h"

#include "Exceptions.h"

#include <charconv>
#include <cstdlib>

namespace nelvora {

std::string_view Trim(std::string_view s) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // be trimmed.
    while (!s.empty() && static_cast<unsigned char>(s.front()) < 33)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) < 33)
        s.remove_suffix(1);
    return s;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    return LowerCase(a) == LowerCase(b);
}

std::optional<std::int32_t> TryStrToInt(std::string_view s) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The sign is already gone, so "-$10" gives -16.
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    // Unsigned, so from_chars refuses a second minus sign; 64 bits wide, so the limits below can
    // be tested.
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (base == 16) {
        // Hexadecimal texts name the 32-bit pattern, so $FFFFFFFF is -1.
        if (v > 0xFFFFFFFFull) return std::nullopt;
        auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        // Negated as unsigned because negating -2147483648 would overflow: "-$80000000" stays
        // -2147483648.
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
    }
    if (negative) {
        // The negative range reaches one further, so "-2147483648" passes.
        if (v > 2147483648ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(v));
    }
    if (v > 2147483647ull) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::int32_t StrToInt(std::string_view s) {
    if (auto v = TryStrToInt(s)) return *v;
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

std::optional<double> TryStrToFloat(std::string_view s) {
    s = Trim(s);
    if (s.empty()) return std::nullopt;
    double v = 0;
    // A leading "+" is refused here, unlike in TryStrToInt.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace nelvora
