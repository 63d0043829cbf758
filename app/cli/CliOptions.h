#pragma once

#include "foundation/PresetDefines.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A mistyped count must not start a thousand processes.
constexpr int ciMaxSockets = 64;

struct TCliOptions {
    enum ECommand { ccNone, ccCheck, ccRun, ccDevices, ccResults, ccSockets, ccFleet, ccReport };
    ECommand Command = ccNone;
    QString FileName;
    QString Operator;
    QString AnswersFile;
    bool SkipErrors = false;
    std::optional<bool> EndOnFailure;
    // Overrides the "Show Error Report dialog" setting for this run.
    std::optional<bool> ErrorReport;
    bool Trace = false;
    bool Debug = false;
    int Runs = 1;
    QString JUnitFile;
    // JSON Lines: one object per run appended.
    QString JsonFile;
    // devices: print JSON instead of the table.
    bool DevicesJson = false;
    bool Quiet = false;
    // "COM3" -> "/dev/pts/4", for this run only.
    QMap<QString, QString> Ports;
    // fleet: "migrate", "status", "upload", "ids import" or "ids export".
    QString FleetCommand;
    // fleet ids: import FILE POOL, export POOL [FILE].
    QStringList FleetArguments;
    // The fleet database's connection string, for this invocation only.
    std::optional<QString> Fleet;
    // fleet upload: how long to keep trying while runs are waiting.
    int WaitSeconds = 0;
    // Seen by the preprocessor before the first line, in this order.
    TPresetDefines Defines;
    // run: the progress as JSON lines on standard output instead of the
    // protocol and the tree, for a front end (sockets) to show.
    bool StatusLines = false;
    // sockets: how many runners, on sockets 0 to Count - 1, and the options
    // each one runs with ("{socket}" not yet filled in).
    int Count = 0;
    QStringList RunArguments;
    // The station's settings of the same names, for this run only; for
    // report, the station whose runs it covers.
    std::optional<QString> Station;
    std::optional<int> Socket;
    std::optional<QString> SerialVariable;
    // The results store's file, or "off".
    std::optional<QString> Store;
    // results: a unit's history instead of the last runs; how many runs.
    QString Serial;
    int Last = 20;
    // report: the runs it covers (days "YYYY-MM-DD", both included), its
    // subgroups ("runs" or "hour") and the page's file.
    std::optional<QString> Since;
    std::optional<QString> Until;
    std::optional<QString> Definition;
    QString Subgroups = QStringLiteral("runs");
    QString OutputFile;
};

// Empty on success, otherwise the usage error to print.
QString ParseCliOptions(const QStringList &aArgs, TCliOptions &aOptions);
QString CliUsage();
