#pragma once

// The texts of the traffic logs, built for every transmission and reception:
// table lookups instead of a format call per byte.

#include <QByteArray>
#include <QString>

namespace PortLogText {

// A byte below 0x20, the backslash and 0x80..0x9F as "\" and two upper-case
// hex digits; every other byte as the character of the same code.
QString Escape(const QByteArray &aBytes);
// The same by the low 8 bits of each character; characters above U+00FF stay.
QString Escape(const QString &aText);
// "\"<escaped>\"; " followed by " %.2X" for each byte.
QString Stream(const QByteArray &aBytes);

} // namespace PortLogText
