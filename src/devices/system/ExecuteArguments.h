#pragma once

// Splitting the texts of Execute lines and ID file headers into items.

#include <QString>
#include <QStringList>

namespace ExecuteArgs {

// Program arguments as a Windows program reads its command line: blanks and
// tabs separate outside double quotes, quotes group and are removed, "" in
// quotes and \" stand for a quote, backslashes elsewhere are kept. The text
// is split once, when the line is loaded, so a value substituted later can
// never add or change arguments.
QStringList SplitArguments(const QString &aText);

// Items separated by any character of aSeparators outside double quotes;
// the quotes are removed and empty items dropped.
QStringList SplitItems(const QString &aText, const QString &aSeparators);

// An argument list written back as one line, for the protocol only.
QString JoinForLog(const QString &aProgram, const QString &aParameters);

} // namespace ExecuteArgs
