#include "CommaSeparatedValue.h"

#include "Format.h"
#include "Msg.h"
#include "StringUtils.h"

void TCommaSeparatedValue::SetStringLine(const QString &aLine)
{
    Split(aLine, false);
}

void TCommaSeparatedValue::SetStringLineWithLast(const QString &aLine)
{
    Split(aLine, true);
}

TCommaSeparatedValue TCommaSeparatedValue::WithLast(const QString &aLine)
{
    TCommaSeparatedValue values;
    values.SetStringLineWithLast(aLine);
    return values;
}

template <class TTake>
void TCommaSeparatedValue::ForEachValue(QStringView aLine, QChar aSeparator, QChar aQuotes, bool bKeepLast, TTake aTake)
{
    qsizetype start = 0;
    bool inQuotes = false;
    for (qsizetype i = 0; i < aLine.size(); ++i) {
        const QChar c = aLine[i];
        // Quotes only switch splitting off and on and stay in the value: a;"b;c"; gives a and
        // "b;c" with its quotes.
        if (c == aQuotes)
            inQuotes = !inQuotes;
        else if (c == aSeparator && !inQuotes) {
            aTake(start, i - start);
            start = i + 1;
        }
    }
    // Text after the last separator is deliberately dropped, unless asked
    // for: then it counts as if one more separator followed.
    if (bKeepLast && !inQuotes)
        aTake(start, aLine.size() - start);
}

void TCommaSeparatedValue::Split(const QString &aLine, bool bKeepLast)
{
    FValues.clear();
    // Quoted separators are counted too, so this is an upper bound.
    FValues.reserve(aLine.count(Separator) + (bKeepLast ? 1 : 0));
    // Each value is cut from the line in one piece: no growing copies, and
    // what a command keeps of it takes no more room than its text.
    ForEachValue(aLine, Separator, QuotationMarks, bKeepLast,
        [&](qsizetype iStart, qsizetype iLength) { FValues.append(aLine.mid(iStart, iLength)); });
}

TCommaSeparatedValue::TViews TCommaSeparatedValue::ViewsWithLast(QStringView aLine)
{
    // Built only to read the default separator and quotes. The views point into the caller's text,
    // which must outlive them.
    const TCommaSeparatedValue defaults;
    TViews views;
    ForEachValue(aLine, defaults.Separator, defaults.QuotationMarks, true,
        [&](qsizetype iStart, qsizetype iLength) { views.append(aLine.mid(iStart, iLength)); });
    return views;
}

const QString &TCommaSeparatedValue::At(int iIndex) const
{
    if (iIndex < 0 || iIndex >= FValues.size())
        throw Exception("Invalid csv index %d to list count %d!", { iIndex, int(FValues.size()) });
    return FValues[iIndex];
}

QString TCommaSeparatedValue::GetValue(int iIndex) const
{
    return At(iIndex);
}

QString TCommaSeparatedValue::GetValueTrimmed(int iIndex) const
{
    return Trim(At(iIndex));
}

QString TCommaSeparatedValue::GetString(int iIndex) const
{
    const QString value = Trim(At(iIndex));
    // Takes the text between the first two quotes, so x"ab"y gives ab. Without quotes the whole
    // trimmed value is returned, and without a closing one everything after the opening quote.
    const qsizetype open = value.indexOf(QuotationMarks);
    if (open < 0)
        return value;
    const qsizetype close = value.indexOf(QuotationMarks, open + 1);
    if (close < 0)
        return value.mid(open + 1);
    return value.mid(open + 1, close - open - 1);
}

QString TCommaSeparatedValue::GetStringTrimmed(int iIndex) const
{
    // Trims again inside the quotes: " ab " yields ab here, but keeps its spaces in GetString.
    return Trim(GetString(iIndex));
}

int TCommaSeparatedValue::GetInteger(int iIndex) const
{
    return StrToInt(GetValueTrimmed(iIndex));
}

std::int64_t TCommaSeparatedValue::GetInt64(int iIndex) const
{
    return StrToInt64(GetValueTrimmed(iIndex));
}

double TCommaSeparatedValue::GetFloat(int iIndex) const
{
    return StrToFloat(GetValueTrimmed(iIndex));
}
