#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Splits a parameter line at the separator outside double quotes. Text after
// the last separator is not stored, so callers append one separator first.
class TCommaSeparatedValue
{
public:
    QChar QuotationMarks = '"';
    QChar Separator = ';';

    void SetStringLine(const QString &aLine);
    // As SetStringLine of the line with one separator appended, without the
    // copy that appending takes.
    void SetStringLineWithLast(const QString &aLine);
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

private:
    void Split(const QString &aLine, bool bKeepLast);
    const QString &At(int iIndex) const;
    QStringList FValues;
};
