#pragma once

// The live table of "tevrin-cli sockets": one row per socket, made from the
// status lines of its runner (StatusLines.h).

#include "StatusLines.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TSocketRow {
    int Socket = 0;
    QString Serial;
    QString Step;
    // Milliseconds on the front end's clock; -1 before the first run, or
    // while a run goes on.
    qint64 StartedMs = -1;
    qint64 EndedMs = -1;
    QString LastOutcome;
    int Passed = 0;
    int Failed = 0;
    // Set once the runner has ended.
    std::optional<int> ExitStatus;
};

void ApplyStatus(TSocketRow &aRow, const TStatusEvent &aEvent, qint64 iNowMs);

// The heading and one line per row, each cut to iWidth characters (0: not
// cut), so that a terminal never wraps them.
QStringList TableLines(const std::vector<TSocketRow> &aRows, qint64 iNowMs, int iWidth = 0);
// A row as one plain line, for output that is no terminal.
QString PlainLine(const TSocketRow &aRow, qint64 iNowMs);
