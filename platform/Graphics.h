#pragma once
// Colour values as the toolkit codes them: 32-bit integers $00BBGGRR for plain colours, the
// system colours as $80000000 plus the system colour index, clNone and clDefault as markers.
// The identifier table converts both ways ("clBlack" <-> 0).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nelvora {

using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clMoneyGreen = 0xC0DCC0;
inline constexpr TColor clSkyBlue = 0xF0CAA6;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clMedGray = 0xA4A0A0;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

inline constexpr TColor SysColor(int index) {
    return static_cast<TColor>(0x80000000u | static_cast<std::uint32_t>(index));
}
inline constexpr TColor clWindow = SysColor(5);
inline constexpr TColor clWindowText = SysColor(8);
inline constexpr TColor clBtnFace = SysColor(15);
inline constexpr TColor clHighlight = SysColor(13);
inline constexpr TColor clHighlightText = SysColor(14);

inline constexpr bool IsSysColor(TColor c) {
    return (static_cast<std::uint32_t>(c) & 0xFF000000u) == 0x80000000u;
}
inline constexpr int RedOf(TColor c) {
    return c & 0xFF;
}
inline constexpr int GreenOf(TColor c) {
    return (c >> 8) & 0xFF;
}
inline constexpr int BlueOf(TColor c) {
    return (c >> 16) & 0xFF;
}
inline constexpr TColor RGBToColor(int r, int g, int b) {
    return (b & 0xFF) << 16 | (g & 0xFF) << 8 | (r & 0xFF);
}

std::optional<std::string> ColorToIdent(TColor c);
std::optional<TColor> IdentToColor(std::string_view ident); // letter case ignored
// The identifier when the colour has one, otherwise "$" and 8 upper-case hexadecimal digits.
std::string ColorToString(TColor c);
// An identifier, or an integer text (decimal or "$" hexadecimal); otherwise EConvertError.
TColor StringToColor(std::string_view s);

} // namespace nelvora
