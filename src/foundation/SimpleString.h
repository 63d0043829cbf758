#pragma once

#include <QString>

// One string boxed so that it can travel through an object-typed event and
// come back changed.
class TSimpleString
{
public:
    explicit TSimpleString(const QString &aValue = QString())
        : Value(aValue)
    {
    }
    QString Value;
};
