#pragma once
// Conversions between the core's UTF-8 strings and colour values and Qt's types.

#include "Graphics.h"

#include <QColor>
#include <QString>

#include <string>
#include <string_view>

namespace nelvora::qt {

inline QString ToQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToStdString(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Plain colours convert directly; system colours take the application palette's colour;
// clNone and clDefault give the fallback.
QColor ToQColor(TColor c, const QColor& fallback = QColor());
TColor FromQColor(const QColor& c);

} // namespace nelvora::qt
