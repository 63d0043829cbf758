/*
 * Cuts, matches, fills and escapes short texts and moves them in and out of byte streams. The
 * functions keep no state between calls; results come back as new values or through the reference
 * arguments. The three wildcard matches share one template, and the escaping functions for bytes
 * and texts share another, driven by a table built at compile time. Most searches answer a missing
 * delimiter with an empty or unchanged text instead of an error, so a caller that must tell the
 * cases apart has to check for itself.
 */
#include "StringUtils.h"

#include "CodePage.h"
#include "Format.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Where aText starts and how long it is without blanks and control
// characters (code <= 32) at both ends.
std::pair<qsizetype, qsizetype> TrimmedRange(QStringView aText)
{
    qsizetype start = 0;
    qsizetype end = aText.size();
    while (start < end && aText[start].unicode() <= 32)
        ++start;
    // For a text of blanks alone the first loop has already moved start to end, so this one stops
    // at once and the length is 0.
    while (end > start && aText[end - 1].unicode() <= 32)
        --end;
    return { start, end - start };
}

} // namespace

QString Trim(const QString &aText)
{
    const auto [start, length] = TrimmedRange(aText);
    return aText.mid(start, length);
}

QStringView TrimView(QStringView aText)
{
    const auto [start, length] = TrimmedRange(aText);
    return aText.mid(start, length);
}

// Takes what lies between the first two occurrences of aCh. With fewer than two the result is
// empty, the same as for two adjacent ones.
QString TextBetween(QStringView aText, QChar aCh)
{
    const qsizetype first = aText.indexOf(aCh);
    if (first < 0)
        return QString();
    const qsizetype second = aText.indexOf(aCh, first + 1);
    if (second < 0)
        return QString();
    return aText.mid(first + 1, second - first - 1).toString();
}

// Text outside the quotes is dropped: x"ab"y gives ab. A missing closing quote keeps everything
// after the opening one, and a text without quotes comes back whole.
QString Dequote(const QString &aText, QChar aCh)
{
    const qsizetype first = aText.indexOf(aCh);
    if (first < 0)
        return aText;
    const qsizetype second = aText.indexOf(aCh, first + 1);
    return second < 0 ? aText.mid(first + 1) : aText.mid(first + 1, second - first - 1);
}

QString TextBefore(const QString &aText, const QString &aSub)
{
    const qsizetype pos = aText.indexOf(aSub);
    return pos < 0 ? aText : aText.left(pos);
}

// Counts nesting, so "f(a(b)c)d" gives "a(b)c". A bracket that is not closed gives an empty text.
// The two characters must differ: with equal ones each would count as opening and the depth would
// not return to 0.
QString BracketContent(const QString &aText, QChar aOpen, QChar aClose)
{
    const qsizetype open = aText.indexOf(aOpen);
    if (open < 0)
        return QString();
    int depth = 0;
    for (qsizetype i = open; i < aText.size(); ++i) {
        if (aText[i] == aOpen) {
            ++depth;
        } else if (aText[i] == aClose) {
            if (--depth == 0)
                return aText.mid(open + 1, i - open - 1);
        }
    }
    return QString();
}

QString TextAfter(const QString &aText, const QString &aSub)
{
    // An empty aSub counts as not found, which returns the whole text trimmed.
    const qsizetype pos = aSub.isEmpty() ? -1 : aText.indexOf(aSub);
    if (pos < 0)
        return aText.trimmed();
    return aText.mid(pos + 1).trimmed();
}

// When aSub is missing, TextAfter hands over the whole text, so the first quoted part anywhere in
// it is returned.
QString QuotedTextAfter(const QString &aText, const QString &aSub)
{
    return TextBetween(TextAfter(aText, aSub), QLatin1Char('"'));
}

// The result has at least one part, even for an empty text. "a\r\nb\r" gives "a", "b" and an empty
// last part.
QStringList SplitAtLineEnds(const QString &aText)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << aText.mid(start, i - start);
        // CR LF is one line end; without this skip the LF would open an extra empty line.
        if (c == QLatin1Char('\r') && i + 1 < aText.size() && aText[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines << aText.mid(start);
    return lines;
}

QStringList TextLines(const QString &aText)
{
    QStringList lines = SplitAtLineEnds(aText);
    // Only one empty part goes: "a\n\n" still gives "a" and an empty line, while an empty text
    // gives no lines. last() relies on SplitAtLineEnds returning at least one part.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int FirstBlankPos(const QString &aText)
{
    for (qsizetype i = 0; i < aText.size(); ++i)
        if (aText[i] == QLatin1Char(' ') || aText[i] == QLatin1Char('\t'))
            return int(i + 1);
    return 0;
}

// The keyword itself is not compared, just its length is cut off, so the caller must have
// recognised it before. "SET a  b" with "SET" gives "a" and "b". False means there was a single
// word or nothing, which is then in aFirst.
bool SplitKeywordLine(const QString &aLine, const QString &aKeyword, QString &aFirst, QString &aRest)
{
    const QString remainder = aLine.mid(aKeyword.size()).trimmed();
    const int blank = FirstBlankPos(remainder);
    if (blank == 0) {
        aFirst = remainder;
        aRest.clear();
        return false;
    }
    aFirst = remainder.left(blank - 1).trimmed();
    aRest = remainder.mid(blank).trimmed();
    return true;
}

namespace {

// Iterative match with one backtracking point: the last "*" seen.
template <class TText> bool Wildcard(const TText &aText, const TText &aPattern)
{
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    const qsizetype tn = aText.size();
    const qsizetype pn = aPattern.size();
    while (t < tn) {
        // Tested before the plain comparison, so a "*" in the pattern is a wildcard even where the
        // text has a "*" too.
        if (p < pn && aPattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pn && (aPattern[p] == '?' || aPattern[p] == aText[t])) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            // Lets the last "*" take one more character and retries from there. With "abcbd" and
            // "a*bd", the "b" at index 1 fits but "c" is not "d"; the star then grows to "bc" and
            // "bd" matches the end. Earlier stars need no retry, as the last one can absorb
            // whatever they would.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up; stars left in the pattern match an empty run.
    while (p < pn && aPattern[p] == '*')
        ++p;
    return p == pn;
}

} // namespace

bool MatchWildcard(const QString &aText, const QString &aPattern)
{
    return Wildcard(aText, aPattern);
}

bool MatchWildcardAnsi(const QString &aText, const QString &aPattern)
{
    return Wildcard(CodePage::FromUnicode(aText), CodePage::FromUnicode(aPattern));
}

bool MatchWildcardBytes(const QByteArray &aText, const QByteArray &aPattern)
{
    return Wildcard(aText, aPattern);
}

// "12" in "A#-##" gives "A1-2#": unused placeholders stay. "123" in "#-#" gives "1-23": surplus
// characters go to the end.
QString FillHashPlaceholders(const QString &aText, const QString &aTemplate)
{
    QString out = aTemplate;
    qsizetype from = 0;
    for (const QChar c : aText) {
        const qsizetype hash = out.indexOf(QLatin1Char('#'), from);
        if (hash < 0) {
            out += c;
            // Moving past what was just written keeps a "#" that came from aText from being taken
            // for a placeholder.
            from = out.size();
        } else {
            out[hash] = c;
            from = hash + 1;
        }
    }
    return out;
}

QString ExpandDateTimePlaceholders(const QString &aText, const QDateTime &aDateTime)
{
    const QDate d = aDateTime.date();
    // This is the ISO week, which can belong to the neighbouring year: 1 January 2021 is in week
    // 53.
    const int week = d.weekNumber();
    QString s = aText;
    // Longer placeholders must go before those they begin with: if "%D" were replaced first,
    // "%DATE" on the 5th would become "5ATE".
    s.replace(QLatin1String("%DATE"), DateToStr(d));
    s.replace(QLatin1String("%TIME"), TimeToStr(aDateTime.time()));
    s.replace(QLatin1String("%WW"), QString::asprintf("%02d", week));
    s.replace(QLatin1String("%W"), QString::number(week));
    s.replace(QLatin1String("%DD"), QString::asprintf("%02d", d.day()));
    s.replace(QLatin1String("%D"), QString::number(d.day()));
    s.replace(QLatin1String("%MM"), QString::asprintf("%02d", d.month()));
    s.replace(QLatin1String("%M"), QString::number(d.month()));
    s.replace(QLatin1String("%YYYY"), QString::asprintf("%02d", d.year()));
    s.replace(QLatin1String("%YY"), QString::number(d.year() % 1000));
    return s;
}

QString HexDumpText(const QString &aText)
{
    QString out;
    out.reserve(aText.size() * 3);
    // Two digits are the minimum: "AZ" gives "41 5A", but a character above 255 takes more, such
    // as "20AC".
    for (const QChar c : aText)
        out += QString::asprintf("%02X ", unsigned(c.unicode()));
    return out.trimmed();
}

QString AnsiToText(const QByteArray &aBytes)
{
    return QString::fromLatin1(aBytes);
}

QByteArray TextToAnsi(const QString &aText)
{
    QByteArray out(aText.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i].unicode();
        out[i] = char(c > 255 ? '?' : c);
    }
    return out;
}

void DropReadPart(TMemoryStream &aStream)
{
    // A position past the end drops all data, a negative one drops nothing. The unread bytes then
    // start at position 0.
    const qsizetype pos = std::clamp<qsizetype>(aStream.Position, 0, aStream.Data.size());
    aStream.Data.remove(0, pos);
    aStream.Position = 0;
}

// Returns all the data, whatever the read position.
QByteArray StreamToAnsi(const TMemoryStream &aStream)
{
    return aStream.Data;
}

bool RemoveThousandSeparators(QString &aText)
{
    const QChar sep = TFormatSettings::Current().ThousandSeparator;
    if (!aText.contains(sep))
        return false;
    aText.remove(sep);
    return true;
}

// Returns the number of bytes written, or minus the 1-based index of the first character above
// 255; the characters before it stay written. Counting from 1 keeps a failure at the first
// character apart from the 0 of an empty text. bAppend keeps the stream's position and does not
// move it to the end.
qsizetype WriteTextToStream(const QString &aText, TMemoryStream &aStream, bool bAppend)
{
    if (!bAppend) {
        aStream.Data.clear();
        aStream.Data.reserve(aText.size());
        aStream.Position = 0;
    }
    qsizetype written = 0;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i].unicode();
        if (c > 255)
            return -(i + 1);
        // Writes at the position, overwriting or extending as a stream does.
        if (aStream.Position < aStream.Data.size())
            aStream.Data[aStream.Position] = char(c);
        else
            aStream.Data.append(char(c));
        ++aStream.Position;
        ++written;
    }
    return written;
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr bool NeedsEscape(unsigned iCode)
{
    // 0x5C is the backslash that starts an escape; escaping it as "\5C" keeps a literal one
    // distinguishable.
    return iCode < 0x20 || iCode == 0x5C || (iCode >= 0x80 && iCode <= 0x9F);
}

constexpr std::array<bool, 256> MakeEscapeTable()
{
    std::array<bool, 256> table {};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = NeedsEscape(i);
    return table;
}

constexpr std::array<bool, 256> kEscaped = MakeEscapeTable();

// The traffic logs escape every byte sent and received: at most three
// characters per input character, written in place and cut to what was used.
template <class TChars, class TCodeOf> QString EscapeChars(const TChars &aChars, TCodeOf aCodeOf)
{
    // Three characters per input is the worst case, all of them escaped, so the writes below need
    // no bounds check.
    QString out(aChars.size() * 3, Qt::Uninitialized);
    QChar *begin = out.data();
    QChar *at = begin;
    for (const auto c : aChars) {
        const unsigned code = aCodeOf(c);
        // Characters above the 8-bit range have no byte to escape: they stay.
        if (code < 256 && kEscaped[code]) {
            *at++ = QLatin1Char('\\');
            *at++ = QLatin1Char(kHexDigits[code >> 4]);
            *at++ = QLatin1Char(kHexDigits[code & 15]);
        } else {
            *at++ = QChar(char16_t(code));
        }
    }
    out.truncate(at - begin);
    return out;
}

} // namespace

namespace {

qsizetype Utf8Length(QStringView aText)
{
    // Counts without converting: "a" is 1 byte and the euro sign 3, so together 4.
    qsizetype bytes = 0;
    for (const QChar c : aText) {
        const char16_t code = c.unicode();
        // A surrogate is half of a four-byte character.
        bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

} // namespace

QString BoundedText(const QString &aText, qsizetype iLimit)
{
    if (aText.size() <= iLimit)
        return aText;
    // The mark is added on top of the limit, so the result can be longer than iLimit. With a limit
    // of 3, "ab", an emoji and "c" would be cut inside the emoji's pair; cut drops to 2 and the
    // mark says 7 bytes.
    qsizetype cut = iLimit;
    if (cut > 0 && aText[cut - 1].isHighSurrogate())
        --cut;
    return aText.left(cut) + QStringLiteral("\u2026 (%1 bytes)").arg(Utf8Length(aText));
}

QString EscapeByte(unsigned char aByte)
{
    return EscapeChars(std::array<unsigned char, 1> { aByte }, [](unsigned char c) { return unsigned(c); });
}

QString EscapeText(const QString &aText)
{
    return EscapeChars(aText, [](QChar c) { return unsigned(c.unicode()); });
}

QString EscapeText(const QByteArray &aBytes)
{
    // Where char is signed, a byte such as 0x9C would otherwise widen to a huge code, miss the
    // table and stay unescaped.
    return EscapeChars(aBytes, [](char c) { return unsigned(static_cast<unsigned char>(c)); });
}

QString EscapeControlChars(const QString &aText)
{
    const auto isControl = [](QChar c) {
        const char16_t code = c.unicode();
        return (code < 0x20 && code != u'\t' && code != u'\r' && code != u'\n') || (code >= 0x7F && code <= 0x9F);
    };
    // A text without control characters is returned as it is, with no new string built.
    if (std::none_of(aText.cbegin(), aText.cend(), isControl))
        return aText;
    QString out;
    out.reserve(aText.size() + 16);
    for (const QChar c : aText) {
        if (!isControl(c)) {
            out += c;
            continue;
        }
        const unsigned code = c.unicode();
        out += QLatin1Char('\\');
        // Codes that get here are at most 0x9F, so two digits suffice: 0x1B gives 1 and B.
        out += QLatin1Char(kHexDigits[code >> 4]);
        out += QLatin1Char(kHexDigits[code & 15]);
    }
    return out;
}
