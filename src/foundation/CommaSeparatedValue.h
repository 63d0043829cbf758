#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <cstdint>

// Splits a parameter line at the separator outside double quotes. Text after
// the last separator is kept only by the "with last" operations: a function
// line's parameter text ends without a separator.
class TCommaSeparatedValue
{
public:
    QChar QuotationMarks = '"';
    QChar Separator = ';';

    void SetStringLine(const QString &aLine);
    // As SetStringLine of the line with one separator appended, without the
    // copy that appending takes.
    void SetStringLineWithLast(const QString &aLine);
    // The values of aLine as SetStringLineWithLast keeps them.
    static TCommaSeparatedValue WithLast(const QString &aLine);
    TCommaSeparatedValue &operator=(const QString &aLine)
    {
        SetStringLine(aLine);
        return *this;
    }

    int ValueCount() const { return int(FValues.size()); }
    // Each getter raises "Invalid csv index %d to list count %d!" for an
    // index at or beyond ValueCount.
    QString GetValue(int iIndex) const;
    QString GetValueTrimmed(int iIndex) const;
    QString GetString(int iIndex) const;
    QString GetStringTrimmed(int iIndex) const;
    // Conversion failures raise EConvertError.
    int GetInteger(int iIndex) const;
    std::int64_t GetInt64(int iIndex) const;
    double GetFloat(int iIndex) const;

    const QStringList &Values() const { return FValues; }

    // The values SetStringLineWithLast keeps, as views into aLine, for a
    // caller that keeps little of them (default separator and quotes).
    using TViews = QVarLengthArray<QStringView, 8>;
    static TViews ViewsWithLast(QStringView aLine);

private:
    void Split(const QString &aLine, bool bKeepLast);
    // Calls aTake(start, length) for each value of aLine.
    template <class TTake>
    static void ForEachValue(QStringView aLine, QChar aSeparator, QChar aQuotes, bool bKeepLast, TTake aTake);
    const QString &At(int iIndex) const;
    QStringList FValues;
};
