#pragma once

#include <QString>
#include <string>

namespace zel {

// Text in the plain classes is UTF-8; the display's codes are mapped there
// (lcd/TypedText.h), never in the widgets.
inline QString toQt(const std::string& text) { return QString::fromStdString(text); }

inline std::string fromQt(const QString& text) { return text.toStdString(); }

// The standard messages of a dialog whose integer field could not be taken.
inline QString integerMessage() { return QStringLiteral("Please enter an integer."); }
inline QString rangeMessage(long minimum, long maximum) {
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum);
}

// Reads an integer field the way a dialog does: blanks around it, an optional sign, digits.
inline bool readIntegerField(const QString& text, long& value) {
    bool ok = false;
    long read = text.trimmed().toLong(&ok, 10);
    if (ok) value = read;
    return ok;
}

}  // namespace zel
