#pragma once

// Small text, stream and list helpers shared by many modules.

#include "MemoryStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Trims blanks and control characters (code <= 32) at both ends.
QString Trim(const QString &aText);
QStringView TrimView(QStringView aText);

QString TextBetween(QStringView aText, QChar aCh);
QString Dequote(const QString &aText, QChar aCh = '"');
QString TextBefore(const QString &aText, const QString &aSub);
QString BracketContent(const QString &aText, QChar aOpen, QChar aClose);
QString TextAfter(const QString &aText, const QString &aSub);
QString QuotedTextAfter(const QString &aText, const QString &aSub);
// The lines of a text, at every line end (CR LF, LF or CR, as files from
// Windows stations and others have them). SplitAtLineEnds keeps every part;
// TextLines reads a file's text, whose final line end opens no empty line.
QStringList SplitAtLineEnds(const QString &aText);
QStringList TextLines(const QString &aText);

// 1-based position of the first blank or tab; 0 if none.
int FirstBlankPos(const QString &aText);
bool SplitKeywordLine(const QString &aLine, const QString &aKeyword, QString &aFirst, QString &aRest);

// Whole-text, case-sensitive match; "*" any run, "?" one character.
bool MatchWildcard(const QString &aText, const QString &aPattern);
// The same on the 8-bit forms (system code page) of both texts.
bool MatchWildcardAnsi(const QString &aText, const QString &aPattern);
bool MatchWildcardBytes(const QByteArray &aText, const QByteArray &aPattern);

QString FillHashPlaceholders(const QString &aText, const QString &aTemplate);
QString ExpandDateTimePlaceholders(const QString &aText, const QDateTime &aDateTime);
QString HexDumpText(const QString &aText);

// Each byte widened to the character of the same code (0-255).
QString AnsiToText(const QByteArray &aBytes);
// Each character narrowed to one byte (codes above 255 become "?").
QByteArray TextToAnsi(const QString &aText);
void DropReadPart(TMemoryStream &aStream);
QByteArray StreamToAnsi(const TMemoryStream &aStream);
// Removes every current thousand-group separator; true if any was present.
bool RemoveThousandSeparators(QString &aText);
// Writes each character as one byte; see the definition of the return value.
qsizetype WriteTextToStream(const QString &aText, TMemoryStream &aStream, bool bAppend);

// Texts shown to a person (protocol lines, the error texts of steps and what
// reports quote of them) are cut to this many characters: a peer's reply may
// be megabytes long, and its first few kilobytes tell as much.
inline constexpr qsizetype MaxShownText = 16 * 1024;
// The text itself when it has at most iLimit characters; otherwise its first
// iLimit characters (a pair of surrogates is not split) followed by
// "… (N bytes)", N the length of the whole text in UTF-8.
QString BoundedText(const QString &aText, qsizetype iLimit = MaxShownText);

QString EscapeByte(unsigned char aByte);
QString EscapeText(const QString &aText);
QString EscapeText(const QByteArray &aBytes);
// Control characters (below 32 but tab and the line ends, DEL, and 128 to
// 159) written as EscapeText writes them, "\1B"; everything else stays, the
// backslash too. For texts from outside that reach a terminal: an escape
// sequence must show, not act.
QString EscapeControlChars(const QString &aText);

// Frees every object held by a container of owning raw pointers, then clears it.
template <class TList> void FreeListObjects(TList &aList)
{
    for (auto &p : aList) {
        delete p;
        p = nullptr;
    }
    aList.clear();
}
