#pragma once

// Defines a station gives a definition from outside: the settings group of
// its socket and the command line (--define NAME=VALUE, +Define:NAME=VALUE).
// The preprocessor sees them as "#define NAME VALUE" before the first line.

#include <QString>

#include <utility>
#include <vector>

// Name and value, in the order given.
using TPresetDefines = std::vector<std::pair<QString, QString>>;

// "NAME=VALUE", or "NAME=" for a define without a value; both trimmed.
// False when the name is missing or holds a blank, which a "#define" line
// could not say.
bool ParsePresetDefine(const QString &aText, QString &aName, QString &aValue);
// Replaces the value of the define of that name, else appends it.
void SetPresetDefine(TPresetDefines &aDefines, const QString &aName, const QString &aValue);
