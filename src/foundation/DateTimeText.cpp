#include "Format.h"

#include "Msg.h"

#include <QLocale>

namespace {

const char *const sShortDays[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
const char *const sLongDays[] = { "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday" };
const char *const sShortMonths[]
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
const char *const sLongMonths[] = { "January", "February", "March", "April", "May", "June", "July", "August",
    "September", "October", "November", "December" };

class TDateTimeFormatter
{
public:
    TDateTimeFormatter(const QDateTime &aDateTime)
        : FDate(aDateTime.date())
        , FTime(aDateTime.time())
    {
    }

    bool Run(const QString &aFormat, QString &aOut, int aDepth = 0)
    {
        if (aDepth > 2)
            return true;
        const qsizetype n = aFormat.size();
        // Once per format: a definition's format can be a megabyte long.
        const bool hasAmPm = HasAmPm(aFormat);
        bool afterHour = false;
        for (qsizetype i = 0; i < n;) {
            const QChar c = aFormat[i];
            const QChar lc = c.toLower();
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const qsizetype close = aFormat.indexOf(c, i + 1);
                if (close < 0)
                    return false;
                aOut += aFormat.mid(i + 1, close - i - 1);
                i = close + 1;
                continue;
            }
            qsizetype run = 1;
            while (i + run < n && aFormat[i + run].toLower() == lc)
                ++run;
            if (lc == QLatin1Char('a')) {
                i += AmPm(aFormat, i, aOut);
                continue;
            }
            switch (lc.unicode()) {
            case 'y':
                aOut += run <= 2 ? QString::asprintf("%02d", FDate.year() % 100)
                                 : QString::asprintf("%04d", FDate.year());
                break;
            case 'm':
                if (afterHour && run <= 2)
                    aOut += Two(FTime.minute(), run);
                else
                    aOut += Month(run);
                break;
            case 'd':
                if (run == 5) {
                    Run(TFormatSettings::Current().ShortDateFormat, aOut, aDepth + 1);
                } else if (run >= 6) {
                    aOut += QLocale::system().toString(FDate, QLocale::LongFormat);
                } else {
                    aOut += Day(run);
                }
                break;
            case 'h':
                aOut += Two(hasAmPm ? (FTime.hour() + 11) % 12 + 1 : FTime.hour(), run);
                break;
            case 'n':
                aOut += Two(FTime.minute(), run);
                break;
            case 's':
                aOut += Two(FTime.second(), run);
                break;
            case 'z':
                aOut += run >= 3 ? QString::asprintf("%03d", FTime.msec()) : QString::number(FTime.msec());
                run = run >= 3 ? 3 : 1;
                break;
            case 't':
                if (run >= 2) {
                    Run(TFormatSettings::Current().LongTimeFormat, aOut, aDepth + 1);
                    run = 2;
                } else {
                    Run(QStringLiteral("hh:nn"), aOut, aDepth + 1);
                }
                break;
            case 'c':
                Run(TFormatSettings::Current().ShortDateFormat, aOut, aDepth + 1);
                if (FTime != QTime(0, 0)) {
                    aOut += QLatin1Char(' ');
                    Run(TFormatSettings::Current().LongTimeFormat, aOut, aDepth + 1);
                }
                run = 1;
                break;
            case '/':
                aOut += QString(run, TFormatSettings::Current().DateSeparator);
                break;
            case ':':
                aOut += QString(run, TFormatSettings::Current().TimeSeparator);
                break;
            default:
                aOut += QString(run, c);
            }
            if (lc == QLatin1Char('h'))
                afterHour = true;
            else if (lc.isLetter())
                afterHour = false;
            i += run;
        }
        return true;
    }

private:
    static QString Two(int v, qsizetype run) { return run >= 2 ? QString::asprintf("%02d", v) : QString::number(v); }

    QString Month(qsizetype run) const
    {
        const int m = FDate.month();
        if (run >= 4)
            return QString::fromLatin1(sLongMonths[m - 1]);
        if (run == 3)
            return QString::fromLatin1(sShortMonths[m - 1]);
        return Two(m, run);
    }

    QString Day(qsizetype run) const
    {
        const int wd = FDate.dayOfWeek();
        if (run == 4)
            return QString::fromLatin1(sLongDays[wd - 1]);
        if (run == 3)
            return QString::fromLatin1(sShortDays[wd - 1]);
        return Two(FDate.day(), run);
    }

    static bool HasAmPm(const QString &aFormat)
    {
        return aFormat.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
            || aFormat.contains(QLatin1String("ampm"), Qt::CaseInsensitive)
            || aFormat.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    }

    qsizetype AmPm(const QString &aFormat, qsizetype i, QString &aOut) const
    {
        const bool pm = FTime.hour() >= 12;
        const QStringView rest = QStringView(aFormat).mid(i);
        if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)) {
            aOut += pm ? QStringLiteral("pm") : QStringLiteral("am");
            return 5;
        }
        if (rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)) {
            aOut += pm ? QStringLiteral("p") : QStringLiteral("a");
            return 3;
        }
        if (rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
            aOut += pm ? QStringLiteral("PM") : QStringLiteral("AM");
            return 4;
        }
        aOut += aFormat[i];
        return 1;
    }

    QDate FDate;
    QTime FTime;
};

} // namespace

QString FormatDateTime(const QString &aFormat, const QDateTime &aDateTime)
{
    QString out;
    if (!TDateTimeFormatter(aDateTime).Run(aFormat, out))
        throw EConvertError(QStringLiteral("Invalid date-time format \"%1\"").arg(aFormat));
    return out;
}

bool IsValidDateTimeFormat(const QString &aFormat)
{
    QString out;
    return TDateTimeFormatter(QDateTime(QDate(2000, 1, 1), QTime(0, 0))).Run(aFormat, out);
}

QString DateToStr(const QDate &aDate)
{
    return FormatDateTime(TFormatSettings::Current().ShortDateFormat, QDateTime(aDate, QTime(0, 0)));
}

QString TimeToStr(const QTime &aTime)
{
    return FormatDateTime(TFormatSettings::Current().LongTimeFormat, QDateTime(QDate(2000, 1, 1), aTime));
}
