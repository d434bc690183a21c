/*
 * Converts between TColor values and Qt colours, looking system colours up in the application
 * palette; the way back yields plain red, green and blue, so a system colour does not survive a
 * round trip.
 */
#include "QtConvert.h"

#include <QGuiApplication>
#include <QPalette>

namespace nelvora::qt {

QColor ToQColor(TColor c, const QColor& fallback) {
    if (c == clNone || c == clDefault) return fallback;
    if (IsSysColor(c)) {
        // Read afresh on each call, so a QColor kept across a palette change goes stale.
        const QPalette pal = QGuiApplication::palette();
        switch (c & 0xFF) {
        case 5: return pal.color(QPalette::Base);             // clWindow
        case 8: return pal.color(QPalette::Text);             // clWindowText
        case 13: return pal.color(QPalette::Highlight);       // clHighlight
        case 14: return pal.color(QPalette::HighlightedText); // clHighlightText
        case 15: return pal.color(QPalette::Button);          // clBtnFace
        case 18: return pal.color(QPalette::ButtonText);      // clBtnText
        case 17: return pal.color(QPalette::PlaceholderText); // clGrayText
        case 23: return pal.color(QPalette::ToolTipText);     // clInfoText
        case 24: return pal.color(QPalette::ToolTipBase);     // clInfoBk
        // An index with no case above gets the window background, not the caller's fallback.
        default: return pal.color(QPalette::Window);
        }
    }
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

TColor FromQColor(const QColor& c) {
    // Alpha is dropped: half-transparent red comes back as 255, 0, 0.
    return RGBToColor(c.red(), c.green(), c.blue());
}

} // namespace nelvora::qt
