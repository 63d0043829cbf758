#include "SourceText.h"

#include "foundation/CodePage.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

namespace {

QString DecodeDefinition(const QByteArray &aBytes)
{
    if (aBytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(aBytes.constData() + 3, aBytes.size() - 3);
    return CodePage::ToUnicode(aBytes);
}

void AddLine(QStringList &aLines, const QString &aText, qsizetype aStart, qsizetype aEnd, const QString &aFileName)
{
    if (aEnd - aStart > MaxDefinitionLine)
        throw Exception("%s, %d: Line longer than 1 MiB!", {aFileName, int(aLines.size() + 1)});
    aLines.append(aText.mid(aStart, aEnd - aStart));
}

// One line with the comment state carried in from the line before.
QString StripLine(const QString &aLine, bool &bInBlock)
{
    QString out;
    const QChar *d = aLine.constData();
    const qsizetype n = aLine.size();
    qsizetype i = 0;
    qsizetype kept = 0; // start of the run of plain text being copied
    auto flush = [&](qsizetype aEnd) {
        if (aEnd > kept)
            out.append(d + kept, aEnd - kept);
    };
    while (i < n) {
        if (bInBlock) {
            const qsizetype end = aLine.indexOf(QLatin1String("*/"), i);
            if (end < 0)
                return out;
            bInBlock = false;
            i = kept = end + 2;
            continue;
        }
        if (d[i] == QLatin1Char('/') && i + 1 < n && d[i + 1] == QLatin1Char('/')) {
            flush(i);
            return out;
        }
        if (d[i] == QLatin1Char('/') && i + 1 < n && d[i + 1] == QLatin1Char('*')) {
            flush(i);
            bInBlock = true;
            i += 2;
            continue;
        }
        if (d[i] == QLatin1Char('*') && i + 1 < n && d[i + 1] == QLatin1Char('/')) {
            flush(i);
            i = kept = i + 2;
            continue;
        }
        ++i;
    }
    flush(n);
    return out;
}

bool MayHoldComment(const QString &aLine)
{
    return aLine.contains(QLatin1Char('/'));
}

} // namespace

QStringList SplitDefinitionLines(const QByteArray &aBytes, const QString &aFileName)
{
    const QString text = DecodeDefinition(aBytes);
    QStringList lines;
    const QChar *d = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c != u'\r' && c != u'\n')
            continue;
        AddLine(lines, text, start, i, aFileName);
        if (c == u'\r' && i + 1 < n && d[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        AddLine(lines, text, start, n, aFileName);
    return lines;
}

void StripComments(QStringList &aLines)
{
    bool inBlock = false;
    for (QString &line : aLines) {
        if (inBlock || MayHoldComment(line))
            line = StripLine(line, inBlock);
        line = Trim(line);
    }
}
