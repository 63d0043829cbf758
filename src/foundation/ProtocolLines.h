#pragma once

// How a message becomes lines of the protocol: the main window's list and
// the headless runner's standard output show them the same way.

#include "Msg.h"

#include <QStringList>
#include <QTime>

namespace ProtocolLines {

// "Debug: ", "Trace: ", "Info: ", "Warning: ", "Error: ", "Fatal: ".
// Raises EMsg 01010A (value = the level) for hints and unknown levels,
// which never enter the protocol.
QString Prefix(TMsgTypeId aType);

// "hh:nn:ss.zzz Prefix: text"; a text with line breaks gives one further
// line "> line" for each of its further lines. A text longer than
// MaxShownText is cut there first (BoundedText).
QStringList Format(TMsgTypeId aType, const QString &aText, const QTime &aTime);

// The local time of day now. The time zone is asked once for each second of
// the clock (its offset changes only on a whole second): a station logs far
// more lines than that, and each look at the zone checks its file.
QTime CurrentTime();

} // namespace ProtocolLines
