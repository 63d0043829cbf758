#pragma once

// What an idpool_stress process printed: the numbers handed to it, those it
// registered, those refused as duplicates, and with --times the round trip
// of each pair in microseconds.

#include <QByteArray>
#include <QProcess>
#include <QSet>

#include <cstdint>
#include <utility>
#include <vector>

struct TSocketLog {
    QSet<long long> Next;
    QSet<long long> Registered;
    QSet<long long> Duplicates;
    std::vector<std::int64_t> PairMicroseconds;
};

inline TSocketLog ReadSocketLog(QProcess &aProcess)
{
    TSocketLog log;
    const std::pair<const char *, QSet<long long> TSocketLog::*> kinds[] = { { "next ", &TSocketLog::Next },
        { "registered ", &TSocketLog::Registered }, { "duplicate ", &TSocketLog::Duplicates } };
    for (const QByteArray &line : aProcess.readAllStandardOutput().split('\n')) {
        for (const auto &[prefix, numbers] : kinds)
            if (line.startsWith(prefix))
                (log.*numbers).insert(line.mid(qstrlen(prefix)).toLongLong());
        if (line.startsWith("pair "))
            log.PairMicroseconds.push_back(line.mid(5).toLongLong());
    }
    return log;
}
