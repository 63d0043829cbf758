/*
 * Splits NAME=VALUE texts and sets defines in an ordered list.
 */
#include "PresetDefines.h"

#include <algorithm>

bool ParsePresetDefine(const QString &aText, QString &aName, QString &aValue)
{
    // The first "=" splits, so "A=B=C" gives the name "A" and the value "B=C".
    const qsizetype equals = aText.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    aName = aText.left(equals).trimmed();
    aValue = aText.mid(equals + 1).trimmed();
    const bool blank = std::any_of(aName.cbegin(), aName.cend(), [](QChar c) { return c.isSpace(); });
    return !aName.isEmpty() && !blank;
}

void SetPresetDefine(TPresetDefines &aDefines, const QString &aName, const QString &aValue)
{
    const auto same = std::find_if(
        aDefines.begin(), aDefines.end(), [&aName](const auto &aDefine) { return aDefine.first == aName; });
    // Names are compared case-sensitively, and a replaced define keeps its place.
    if (same != aDefines.end())
        same->second = aValue;
    else
        aDefines.emplace_back(aName, aValue);
}
