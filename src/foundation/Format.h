#pragma once

// Number and date formatting with the process-wide separators: Format in
// Format.cpp, the settings in FormatSettings.cpp, the number texts in
// NumberText.cpp and the date and time texts in DateTimeText.cpp.
//
// Format() follows the platform format function the definition files were
// written for: directives "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d u x s f g e n p (and "%%"). It is safe for format strings
// that come from a definition: every directive is checked against its
// argument and a bad one raises EConvertError, nothing reaches printf.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <vector>

class TFormatArg
{
public:
    enum EKind { fkInteger, fkUnsigned, fkFloat, fkString, fkPointer };

    TFormatArg(int a)
        : FKind(fkInteger)
        , FInt(a)
        , Fb32(true)
    {
    }
    TFormatArg(long a)
        : FKind(fkInteger)
        , FInt(a)
    {
    }
    TFormatArg(long long a)
        : FKind(fkInteger)
        , FInt(a)
    {
    }
    TFormatArg(unsigned a)
        : FKind(fkUnsigned)
        , FUInt(a)
        , Fb32(true)
    {
    }
    TFormatArg(unsigned long a)
        : FKind(fkUnsigned)
        , FUInt(a)
    {
    }
    TFormatArg(unsigned long long a)
        : FKind(fkUnsigned)
        , FUInt(a)
    {
    }
    TFormatArg(double a)
        : FKind(fkFloat)
        , FFloat(a)
    {
    }
    TFormatArg(const QString &a)
        : FKind(fkString)
        , FString(a)
    {
    }
    TFormatArg(const char *a)
        : FKind(fkString)
        , FString(QString::fromUtf8(a))
    {
    }
    TFormatArg(const void *a)
        : FKind(fkPointer)
        , FPointer(a)
    {
    }

    EKind Kind() const { return FKind; }
    std::int64_t Int() const { return FInt; }
    std::uint64_t UInt() const { return FUInt; }
    double Float() const { return FFloat; }
    const QString &String() const { return FString; }
    const void *Pointer() const { return FPointer; }
    // A 32-bit argument prints its two's complement in 8 hex digits at most.
    bool Is32Bit() const { return Fb32; }

private:
    EKind FKind;
    union {
        std::int64_t FInt = 0;
        std::uint64_t FUInt;
        double FFloat;
        const void *FPointer;
    };
    QString FString;
    bool Fb32 = false;
};

using TFormatArgs = std::vector<TFormatArg>;

// Raises EConvertError "Format '%s' invalid or incompatible with argument"
// or "No argument for format '%s'".
QString Format(const QString &aFormat, const TFormatArgs &aArgs);

// The process-wide number and date settings. They start from the user's
// locale (InitFromLocale); a definition file may set the separators later.
struct TFormatSettings {
    QChar DecimalSeparator = '.';
    QChar ThousandSeparator = ',';
    QChar DateSeparator = '/';
    QChar TimeSeparator = ':';
    QString ShortDateFormat = "yyyy-mm-dd"; // platform letters, see FormatDateTime
    QString LongTimeFormat = "hh:nn:ss";

    static TFormatSettings &Current();
    void InitFromLocale(); // the user's locale
    void InitFromLocale(const QLocale &aLocale);
};

// "%g" as the variable store prints reals: up to aPrecision significant
// digits, trailing zeros removed, fixed notation while the integer part has at
// most aPrecision digits and the magnitude is at least 0.00001, otherwise
// mantissa "E" exponent (minus sign only when negative, no leading zeros).
QString FloatToStrG(double aValue, int aPrecision = 15, QChar aDecimalSeparator = QChar());

// Optional sign and decimal digits, or a "$" / "0x"-prefixed hexadecimal
// number; leading blanks are allowed. False on anything else or on overflow.
bool TryStrToInt64(const QString &aText, std::int64_t &aValue);
std::int64_t StrToInt64(const QString &aText); // raises EConvertError
bool TryStrToInt(const QString &aText, int &aValue);
int StrToInt(const QString &aText);

// Sign, digits, the decimal separator, digits, optional exponent; blanks
// around are allowed. The separator defaults to the process-wide one.
bool TryStrToFloat(const QString &aText, double &aValue, QChar aDecimalSeparator = QChar());
double StrToFloat(const QString &aText, QChar aDecimalSeparator = QChar()); // raises EConvertError

// Date-time format letters as the definition files use them (case does not
// matter): yyyy yy, m mm mmm mmmm, d dd ddd dddd, h hh, n nn (minutes),
// s ss, z zzz, am/pm, ampm; "m" right after an hour means minutes; "/" and
// ":" are the date and time separators; text in quotes is copied; "c" is the
// short date and long time, "ddddd" the short date, "tt" the long time.
QString FormatDateTime(const QString &aFormat, const QDateTime &aDateTime);
// Checks the letters of a format; false for an unterminated quote.
bool IsValidDateTimeFormat(const QString &aFormat);

QString DateToStr(const QDate &aDate); // short date format
QString TimeToStr(const QTime &aTime); // long time format
