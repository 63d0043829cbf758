#include "Format.h"

#include <QLocale>

#include <algorithm>

TFormatSettings &TFormatSettings::Current()
{
    static TFormatSettings settings = [] {
        TFormatSettings s;
        s.InitFromLocale();
        return s;
    }();
    return settings;
}

namespace {

// Qt's locale format letters to the platform letters the definitions use.
QString FromQtFormat(const QString &aQt)
{
    QString out;
    for (qsizetype i = 0; i < aQt.size();) {
        const QChar c = aQt[i];
        qsizetype run = 1;
        while (i + run < aQt.size() && aQt[i + run] == c)
            ++run;
        const QString letters(run, c);
        switch (c.unicode()) {
        case 'M':
            out += QString(run, QLatin1Char('m'));
            break;
        case 'm':
            out += QString(run, QLatin1Char('n'));
            break;
        case 'H':
        case 'h':
            out += QString(std::min<qsizetype>(run, 2), QLatin1Char('h'));
            break;
        case 'A':
        case 'a':
            out += QStringLiteral("ampm");
            // "AP" is one marker in Qt's letters.
            if (i + run < aQt.size() && aQt[i + run].toLower() == QLatin1Char('p'))
                ++run;
            break;
        case 't':
            break;
        case '\'': {
            // Quoted text is copied as it stands; its letters are no format.
            const qsizetype close = aQt.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? aQt.size() : close;
            out += QLatin1Char('"') + aQt.mid(i + 1, end - i - 1) + QLatin1Char('"');
            run = end + 1 - i;
            break;
        }
        default:
            out += letters;
        }
        i += run;
    }
    return out.trimmed();
}

} // namespace

void TFormatSettings::InitFromLocale()
{
    InitFromLocale(QLocale::system());
}

void TFormatSettings::InitFromLocale(const QLocale &aLocale)
{
    const QString dec = aLocale.decimalPoint();
    const QString group = aLocale.groupSeparator();
    DecimalSeparator = dec.size() == 1 ? dec[0] : QLatin1Char('.');
    ThousandSeparator = group.size() == 1 ? group[0] : QLatin1Char(',');
    if (ThousandSeparator == DecimalSeparator)
        ThousandSeparator = DecimalSeparator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    if (aLocale.language() == QLocale::C) {
        ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        LongTimeFormat = QStringLiteral("hh:nn:ss");
        DateSeparator = QLatin1Char('-');
        return;
    }
    ShortDateFormat = FromQtFormat(aLocale.dateFormat(QLocale::ShortFormat));
    LongTimeFormat = FromQtFormat(aLocale.timeFormat(QLocale::LongFormat));
    // The separators are spelled out in the formats themselves.
    DateSeparator = QLatin1Char('/');
    for (QChar c : ShortDateFormat)
        if (!c.isLetter()) {
            DateSeparator = c;
            break;
        }
    ShortDateFormat.replace(DateSeparator, QLatin1Char('/'));
}
