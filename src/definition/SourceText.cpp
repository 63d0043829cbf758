#include "SourceText.h"

#include "foundation/CodePage.h"
#include "foundation/Msg.h"

namespace {

// Removes the comments of one line in place, with the comment state carried
// in from the line before.
void StripLine(QString &aLine, bool &bInBlock)
{
    QChar *d = aLine.data();
    const qsizetype n = aLine.size();
    qsizetype out = 0;
    qsizetype i = 0;
    while (i < n) {
        const bool next = i + 1 < n;
        if (bInBlock) {
            if (d[i] == QLatin1Char('*') && next && d[i + 1] == QLatin1Char('/')) {
                bInBlock = false;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (d[i] == QLatin1Char('/') && next && d[i + 1] == QLatin1Char('/'))
            break;
        if (d[i] == QLatin1Char('/') && next && d[i + 1] == QLatin1Char('*')) {
            bInBlock = true;
            i += 2;
        } else if (d[i] == QLatin1Char('*') && next && d[i + 1] == QLatin1Char('/')) {
            i += 2;
        } else {
            d[out++] = d[i++];
        }
    }
    aLine.truncate(out);
}

// Trims in place: no copy for the many lines that need trimming.
void TrimLine(QString &aLine)
{
    const QChar *d = aLine.constData();
    qsizetype start = 0;
    qsizetype end = aLine.size();
    while (start < end && d[start].unicode() <= 32)
        ++start;
    while (end > start && d[end - 1].unicode() <= 32)
        --end;
    if (start == 0 && end == aLine.size())
        return;
    if (start > 0)
        aLine.remove(0, start);
    aLine.truncate(end - start);
}

bool MayHoldComment(const QString &aLine)
{
    return aLine.contains(QLatin1Char('/'));
}

// Windows-1252 and Latin-1 differ only in the bytes 0x80 to 0x9F; lines
// without them take Qt's fast Latin-1 conversion.
QString DecodeWindows1252(const char *aAt, qsizetype aLength)
{
    for (qsizetype i = 0; i < aLength; ++i) {
        const auto byte = static_cast<unsigned char>(aAt[i]);
        if (byte >= 0x80 && byte <= 0x9F)
            return CodePage::Windows1252ToUnicode(QByteArray::fromRawData(aAt, aLength));
    }
    return QString::fromLatin1(aAt, aLength);
}

char16_t CodeOf(char aCh)
{
    return static_cast<unsigned char>(aCh);
}

char16_t CodeOf(QChar aCh)
{
    return aCh.unicode();
}

// Splits bytes or decoded characters at CR, LF and CR LF; aDecode makes
// each line's text.
template <class TChar, class TDecode>
void SplitLines(const TChar *aData, qsizetype aSize, const QString &aFileName, TDecode aDecode,
    const std::function<void(QString &aLine)> &aVisit)
{
    qsizetype start = 0;
    int number = 0;
    auto add = [&](qsizetype aEnd) {
        ++number;
        if (aEnd - start > MaxDefinitionLine)
            throw Exception("%s, %d: Line longer than 1 MiB!", { aFileName, number });
        QString line = aDecode(aData + start, aEnd - start);
        aVisit(line);
    };
    for (qsizetype i = 0; i < aSize; ++i) {
        const char16_t c = CodeOf(aData[i]);
        if (c != u'\r' && c != u'\n')
            continue;
        add(i);
        if (c == u'\r' && i + 1 < aSize && CodeOf(aData[i + 1]) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < aSize)
        add(aSize);
}

} // namespace

void ForEachDefinitionLine(
    const QByteArray &aBytes, const QString &aFileName, const std::function<void(QString &aLine)> &aVisit)
{
    // Line ends are the same bytes in UTF-8 and the 8-bit code pages, so the
    // bytes are split first and each line decoded on its own: no copy of the
    // whole text is needed. A multi-byte code page is decoded as a whole.
    if (aBytes.startsWith("\xEF\xBB\xBF")) {
        SplitLines(
            aBytes.constData() + 3, aBytes.size() - 3, aFileName,
            [](const char *aAt, qsizetype aLength) { return QString::fromUtf8(aAt, aLength); }, aVisit);
    } else if (CodePage::SystemCodePage().compare(QLatin1String("windows-1252"), Qt::CaseInsensitive) == 0) {
        SplitLines(aBytes.constData(), aBytes.size(), aFileName, DecodeWindows1252, aVisit);
    } else {
        const QString text = CodePage::ToUnicode(aBytes);
        SplitLines(
            text.constData(), text.size(), aFileName,
            [](const QChar *aAt, qsizetype aLength) { return QString(aAt, aLength); }, aVisit);
    }
}

QStringList SplitDefinitionLines(const QByteArray &aBytes, const QString &aFileName)
{
    QStringList lines;
    ForEachDefinitionLine(aBytes, aFileName, [&lines](QString &aLine) { lines.append(std::move(aLine)); });
    return lines;
}

void TCommentStripper::Strip(QString &aLine)
{
    if (fbInBlock || MayHoldComment(aLine))
        StripLine(aLine, fbInBlock);
    TrimLine(aLine);
}

void StripComments(QStringList &aLines)
{
    TCommentStripper stripper;
    for (QString &line : aLines)
        stripper.Strip(line);
}
