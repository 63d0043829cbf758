#pragma once

// ID files served by the fleet database: the settings group "FleetIds" maps
// an ID file, as definitions name it, to a pool of that database
// ("\\server\share\boards.txt=boards"). GetNextID and RegisterID on a mapped
// file ask the pool service installed here (the fleet library makes it, the
// front ends install it); the pool decides with the same rules as the file.
// A definition stays as it is.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

// What an ID file holds, as a pool keeps it.
struct TIdPoolEntry {
    int Line = 0; // the entry's line in the file, counted from 0
    QString Value; // trimmed, never empty
    bool operator==(const TIdPoolEntry &) const = default;
};

struct TIdPoolContent {
    QStringList Header; // the lines up to and including "#start", as written
    bool Sorted = false;
    std::vector<std::int64_t> RangeMin; // inclusive ranges, in the file's order
    std::vector<std::int64_t> RangeMax;
    std::vector<TIdPoolEntry> Entries; // in the order of their lines
    int LineCount = 0; // the file's lines: the next registration takes this line
    bool operator==(const TIdPoolContent &) const = default;
};

// Who asks a pool, and for how long a number handed out stays theirs.
struct TIdRequest {
    QString Pool;
    QString Holder; // a socket of a station, "host:socket"
    QString Definition; // the definition asking: taking a number for another one ends the holder's leases
    int LeaseSeconds = 0;
};

// What a pool decided.
struct TIdAnswer {
    enum EKind { iaOk, iaNoLastNumber, iaExhausted, iaDuplicate };
    EKind Kind = iaOk;
    std::int64_t Number = 0; // iaOk of Next: the number handed out
    int Line = 0; // iaDuplicate: the position of the ID that is there
    bool Sorted = false; // the pool's mode, for iaNoLastNumber
};

class TIdPoolService
{
public:
    virtual ~TIdPoolService() = default;
    // Each raises Exception, naming the pool, when the pool cannot be asked
    // (the server cannot be reached, the pool does not exist).
    virtual TIdAnswer Next(const TIdRequest &aRequest) = 0;
    // sValue is trimmed, not empty and holds no line break.
    virtual TIdAnswer Register(const TIdRequest &aRequest, const QString &sValue) = 0;

    // The service of this process; null without one. The caller keeps
    // ownership and installs null before it goes.
    static TIdPoolService *Installed();
    static void Install(TIdPoolService *aService);
};

// The pool the settings map an ID file to, by its name as the definition
// wrote it (sNamed) or as it resolved (sResolved), without regard to case
// and to "\" or "/"; empty when none.
QString IdPoolOf(const QString &sNamed, const QString &sResolved);

// The mapping's lines: the settings group's key=value pairs, keys taken
// literally (a file name, which the settings store itself would read as a
// path of groups).
std::vector<std::pair<QString, QString>> IdPoolMapping();
