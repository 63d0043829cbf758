#pragma once

#include <QString>

#include <ostream>

// Lets GoogleTest show texts rather than code units.
inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}
