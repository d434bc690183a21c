/*
 * Converts colour values to and from text through one constant table, searched from the front in
 * both directions. Values without an entry are written as hexadecimal, and text that is no
 * identifier is read as an integer. A new named colour therefore needs just one more row here to
 * work both ways.
 */
#include "Graphics.h"

#include "Exceptions.h"
#include "StrUtils.h"

#include <array>
#include <cstdio>

namespace nelvora {
namespace {

struct Ident {
    TColor color;
    const char* name;
};

// Values and names are unique, so the order of rows does not affect a lookup. System colour index
// 25 has no row, so ColorToString gives "$80000019" for it.
constexpr std::array kIdents{
    Ident{clBlack, "clBlack"},
    Ident{clMaroon, "clMaroon"},
    Ident{clGreen, "clGreen"},
    Ident{clOlive, "clOlive"},
    Ident{clNavy, "clNavy"},
    Ident{clPurple, "clPurple"},
    Ident{clTeal, "clTeal"},
    Ident{clGray, "clGray"},
    Ident{clSilver, "clSilver"},
    Ident{clRed, "clRed"},
    Ident{clLime, "clLime"},
    Ident{clYellow, "clYellow"},
    Ident{clBlue, "clBlue"},
    Ident{clFuchsia, "clFuchsia"},
    Ident{clAqua, "clAqua"},
    Ident{clWhite, "clWhite"},
    Ident{clMoneyGreen, "clMoneyGreen"},
    Ident{clSkyBlue, "clSkyBlue"},
    Ident{clCream, "clCream"},
    Ident{clMedGray, "clMedGray"},
    Ident{clNone, "clNone"},
    Ident{clDefault, "clDefault"},
    Ident{SysColor(0), "clScrollBar"},
    Ident{SysColor(1), "clBackground"},
    Ident{SysColor(2), "clActiveCaption"},
    Ident{SysColor(3), "clInactiveCaption"},
    Ident{SysColor(4), "clMenu"},
    Ident{SysColor(5), "clWindow"},
    Ident{SysColor(6), "clWindowFrame"},
    Ident{SysColor(7), "clMenuText"},
    Ident{SysColor(8), "clWindowText"},
    Ident{SysColor(9), "clCaptionText"},
    Ident{SysColor(10), "clActiveBorder"},
    Ident{SysColor(11), "clInactiveBorder"},
    Ident{SysColor(12), "clAppWorkspace"},
    Ident{SysColor(13), "clHighlight"},
    Ident{SysColor(14), "clHighlightText"},
    Ident{SysColor(15), "clBtnFace"},
    Ident{SysColor(16), "clBtnShadow"},
    Ident{SysColor(17), "clGrayText"},
    Ident{SysColor(18), "clBtnText"},
    Ident{SysColor(19), "clInactiveCaptionText"},
    Ident{SysColor(20), "clBtnHighlight"},
    Ident{SysColor(21), "cl3DDkShadow"},
    Ident{SysColor(22), "cl3DLight"},
    Ident{SysColor(23), "clInfoText"},
    Ident{SysColor(24), "clInfoBk"},
    Ident{SysColor(26), "clHotLight"},
    Ident{SysColor(27), "clGradientActiveCaption"},
    Ident{SysColor(28), "clGradientInactiveCaption"},
    Ident{SysColor(29), "clMenuHighlight"},
    Ident{SysColor(30), "clMenuBar"},
};

} // namespace

// Compares all 32 bits, so a plain colour never matches a system colour with the same low byte: 5
// has no name, while SysColor(5) is "clWindow".
std::optional<std::string> ColorToIdent(TColor c) {
    for (const auto& i : kIdents)
        if (i.color == c) return std::string(i.name);
    return std::nullopt;
}

std::optional<TColor> IdentToColor(std::string_view ident) {
    for (const auto& i : kIdents)
        if (SameText(i.name, ident)) return i.color;
    return std::nullopt;
}

std::string ColorToString(TColor c) {
    if (auto ident = ColorToIdent(c)) return *ident;
    char buf[16];
    // The cast prints the bit pattern of system colours, which are negative as TColor. Padding to
    // 8 digits turns 0x123456 into "$00123456"; with the "$" and the terminator that takes 10 of
    // the 16 bytes.
    std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(c));
    return buf;
}

// Identifiers are tried first, with surrounding blanks trimmed; the integer conversion gets the
// text as it came and decides what else is an error.
TColor StringToColor(std::string_view s) {
    if (auto c = IdentToColor(Trim(s))) return *c;
    return StrToInt(s);
}

} // namespace nelvora
