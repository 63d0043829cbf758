#pragma once

// The stream text of the traffic logs, built for every transmission and
// reception: the display escaping (EscapeText) and the bytes in hex.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace PortLogText {

// "\"<escaped>\"; " followed by " %.2X" for each byte.
QString Stream(const QByteArray &aBytes);
// The same text appended to aLine, which grows once.
void Append(QString &aLine, QByteArrayView aBytes);

} // namespace PortLogText
