// The foundation's readers of parameter lines and texts from files: the
// parameter-line splitter, line splitting, wildcards, bracket and quote
// helpers, the placeholder fillers and the code page. The input is
// "pattern NUL text"; without a NUL both are the whole input. Besides
// sanitizer reports, each helper must keep the promises its header makes.

#include "FuzzSupport.h"

#include "foundation/CodePage.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using FuzzSupport::Check;

void ParameterLine(const QString &aLine, QChar aSeparator)
{
    TCommaSeparatedValue csv;
    csv.Separator = aSeparator;
    csv = aLine + aSeparator;
    Check(csv.ValueCount() <= aLine.size() + 1);
    // Conversions raise for most values; a few show the getters' paths.
    for (int i = 0; i <= csv.ValueCount() && i < 4; ++i) {
        try {
            (void)csv.GetValueTrimmed(i);
            (void)csv.GetStringTrimmed(i);
            (void)csv.GetInt64(i);
        } catch (const Exception &) {
        }
        try {
            (void)csv.GetFloat(i);
        } catch (const Exception &) {
        }
    }
}

void Lines(const QString &aText)
{
    const QStringList parts = SplitAtLineEnds(aText);
    qsizetype total = 0;
    for (const QString &part : parts) {
        Check(!part.contains(QLatin1Char('\n')) && !part.contains(QLatin1Char('\r')));
        total += part.size();
    }
    Check(total <= aText.size());
    Check(TextLines(aText).size() <= parts.size());
}

void Helpers(const QString &aPattern, const QString &aText)
{
    (void)Trim(aText);
    (void)TextBetween(aText, aPattern.isEmpty() ? QChar(u'"') : aPattern[0]);
    (void)Dequote(aText);
    (void)TextBefore(aText, aPattern);
    (void)TextAfter(aText, aPattern);
    (void)QuotedTextAfter(aText, aPattern);
    (void)BracketContent(aText, u'(', u')');
    (void)BracketContent(aText, u'[', u']');
    (void)FirstBlankPos(aText);
    QString first, rest;
    (void)SplitKeywordLine(aText, aPattern, first, rest);
    (void)HexDumpText(aText.left(64));
    (void)EscapeText(aText);
    QString grouped = aText;
    (void)RemoveThousandSeparators(grouped);
}

void Wildcards(const QString &aPattern, const QString &aText)
{
    // Long runs of "*" against long texts only measure the matcher's speed.
    const QString pattern = aPattern.left(64);
    const QString text = aText.left(1024);
    const bool unicode = MatchWildcard(text, pattern);
    (void)MatchWildcardAnsi(text, pattern);
    (void)MatchWildcardBytes(TextToAnsi(text), TextToAnsi(pattern));
    if (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?')))
        Check(unicode == (text == pattern));
    Check(MatchWildcard(text, QStringLiteral("*")));
}

void Placeholders(const QString &aPattern, const QString &aText)
{
    (void)FillHashPlaceholders(aText, aPattern);
    static const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 7));
    (void)ExpandDateTimePlaceholders(aText, when);
}

void CodePages(const QByteArray &aBytes)
{
    const QString text = CodePage::Windows1252ToUnicode(aBytes);
    bool lossless = false;
    // Every byte of windows-1252 reads as a character that writes back.
    Check(CodePage::UnicodeToWindows1252(text, &lossless) == aBytes && lossless);
    Check(TextToAnsi(AnsiToText(aBytes)) == aBytes);
    const QString unicode = QString::fromUtf8(aBytes);
    (void)CodePage::FromUnicode(unicode, &lossless);
    (void)CodePage::ToUnicode(aBytes);
    TMemoryStream stream;
    (void)WriteTextToStream(unicode, stream, true);
    (void)StreamToAnsi(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QByteArray input(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray patternBytes = nul < 0 ? input : input.left(nul);
    const QByteArray textBytes = nul < 0 ? input : input.mid(nul + 1);
    const QString pattern = QString::fromLatin1(patternBytes);
    const QString text = QString::fromLatin1(textBytes);
    ParameterLine(text, pattern.isEmpty() || pattern[0] == QChar(u'"') ? QChar(u';') : pattern[0]);
    Lines(text);
    Helpers(pattern, text);
    Wildcards(pattern, text);
    Placeholders(pattern, text);
    CodePages(input);
    return 0;
}
