#pragma once

// The 8-bit "system code page" of definition files, value logs and port
// data. Windows-1252 by default, so files written on Windows stations read
// the same here; the settings may name another codec Qt knows.

#include <QByteArray>
#include <QString>

namespace CodePage {

// "windows-1252" (our own table), or any name QStringConverter accepts
// ("UTF-8", "ISO-8859-1", ...). False for an unknown name, which leaves the
// current code page unchanged.
bool SetSystemCodePage(const QString &aName);
QString SystemCodePage();

QString ToUnicode(const QByteArray &aBytes);
// Characters the code page cannot hold become "?"; aLossless (when given)
// tells whether every character survived.
QByteArray FromUnicode(const QString &aText, bool *aLossless = nullptr);

// The windows-1252 table itself, independent of the setting.
QString Windows1252ToUnicode(const QByteArray &aBytes);
QByteArray UnicodeToWindows1252(const QString &aText, bool *aLossless = nullptr);

} // namespace CodePage
