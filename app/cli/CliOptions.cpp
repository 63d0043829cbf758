/*
 * Turns the command line into a TCliOptions, or into the text of the first usage error found.
 * ParseCliOptions settles the command first, then walks the remaining arguments once, and last
 * checks what the command needs as a whole. Options that belong to one command are tested together
 * with that command, so elsewhere most of them fall through to the "unknown option" error. The
 * report's own options and final checks are in helpers that follow the same convention: an empty
 * string means success. On an error aOptions may be partly filled.
 */
#include "CliOptions.h"

#include <QDate>
#include <QRegularExpression>

// One literal, joined from its pieces by the compiler. Nothing ties it to the parser below, so a
// new or changed option has to be edited in both places.
QString CliUsage()
{
    return QStringLiteral("usage: tevrin-cli check [options] FILE\n"
                          "       tevrin-cli run [options] FILE\n"
                          "       tevrin-cli sockets --count N [options] FILE\n"
                          "         runs FILE on sockets 0 to N-1 at once, one runner each, with a live\n"
                          "         table; {socket} in an option stands for the socket's number\n"
                          "       tevrin-cli devices [--json] [--port COMn=PATH]...\n"
                          "         lists the serial ports, FTDI adapters, audio endpoints, printers,\n"
                          "         windows and automation server a definition can name here,\n"
                          "         with the Device.Create lines that name them\n"
                          "       tevrin-cli fleet migrate|status|upload [--wait SECONDS] [--fleet URI]\n"
                          "         creates or upgrades the fleet database's schema; shows the runs\n"
                          "         waiting for it; sends them and exits (--wait: keeps trying that long)\n"
                          "       tevrin-cli fleet ids import FILE POOL | export POOL [FILE] [--fleet URI]\n"
                          "         loads an ID file into a new pool of the fleet database; writes a pool\n"
                          "         back as an ID file (to standard output without FILE)\n"
                          "       tevrin-cli results [--serial SN] [--last N] [--json] [--store FILE]\n"
                          "         lists the last runs in the station's results store, or with --serial\n"
                          "         a unit's history with its measurements\n"
                          "       tevrin-cli report [--store FILE | --fleet URI] [--since DATE] [--until DATE]\n"
                          "                         [--definition LABEL] [--station NAME] [--subgroups runs|hour]\n"
                          "                         -o FILE\n"
                          "         writes the yield and measurement report of the station's store (or the\n"
                          "         fleet database) as one HTML page; DATE: YYYY-MM-DD, the station's day\n"
                          "options:\n"
                          "  --operator NAME        operator name (default: the login name)\n"
                          "  --answers FILE         operator answers, one per line ('-' = standard input)\n"
                          "  --skip-errors          load with errors anyway (the \"Skip Errors\" option)\n"
                          "  --end-on-failure on|off  end the normal flow after a failure (this run only)\n"
                          "  --error-report on|off  ask for an error report after a failure (this run only)\n"
                          "  --trace, --debug       show trace / debug messages\n"
                          "  --runs N               run N times in a row, as \"Next\" in the final dialog does\n"
                          "  --junit FILE           write a JUnit XML report\n"
                          "  --json FILE            append one JSON object per run to FILE (JSON Lines)\n"
                          "  --port COMn=PATH       map a serial port of the definition to a device (repeatable)\n"
                          "  --fleet URI            the fleet database (libpq connection string or URI; no password)\n"
                          "  --define NAME=VALUE    #define NAME VALUE before the first line (repeatable)\n"
                          "  --station NAME         the station's name in the run record (default: the host name)\n"
                          "  --socket N             which fixture of the station runs it (default 0): its\n"
                          "                         settings group Socket<N> adds ports, defines and station\n"
                          "  --serial-variable NAME the variable holding the unit's serial when no ID is registered\n"
                          "  --store FILE|off       the results store (default: ~/.local/share/tevrin/results.sqlite)\n"
                          "  --status-lines         the progress as JSON lines instead of the protocol (run)\n"
                          "  --quiet                no protocol, only the tree and the exit code\n"
                          "  --version              print the version and exit\n"
                          "key answers (one answer per line; each question takes the next one):\n"
                          "  a Pause step: <Enter>, <Esc> or a code like 0x20, pressed at once;\n"
                          "  an audio level check (Start.AVG.Check, Start.Peak.Check), which measures until its key:\n"
                          "    <Enter> or <Esc>, optionally followed by a wait in ms (<Enter> 3000); the key\n"
                          "    is pressed that long after the check started (default 2000 ms); with no\n"
                          "    answer left, <Esc> after 2000 ms\n"
                          "exit status:\n"
                          "  0 every run passed, 1 a run failed, 2 load errors, 3 cancelled, 4 usage error,\n"
                          "  5 results not kept: the runs ended, but a value log row, the --json results or\n"
                          "    the --junit report could not be written (standard error says why)\n");
}

namespace {

bool IsReportOption(const QString &sOption)
{
    // These are accepted for the report command alone. A name added here also needs its own branch
    // in ParseReportOption, whose last branch takes whatever is left as the output file.
    static const QStringList options { QStringLiteral("--since"), QStringLiteral("--until"),
        QStringLiteral("--definition"), QStringLiteral("--subgroups"), QStringLiteral("-o") };
    return options.contains(sOption);
}

// A day as the report filters by it: the station's date, YYYY-MM-DD.
bool IsDay(const QString &sText)
{
    // The pattern fixes the width and the digits, and QDate then refuses days that are not in the
    // calendar: "2024-02-30" matches the pattern but is no date. The fixed width is also what lets
    // CheckReportOptions compare two days as plain text.
    static const QRegularExpression day(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return day.match(sText).hasMatch() && QDate::fromString(sText, Qt::ISODate).isValid();
}

// aValue is the caller's lambda. It is copied here, but it captures by reference, so calling it
// still moves the caller's loop index past the value.
template <typename TValue> QString ParseReportOption(const QString &sOption, TValue aValue, TCliOptions &aOptions)
{
    QString v;
    if (!aValue(v) || v.isEmpty())
        return QStringLiteral("%1 needs a value").arg(sOption);
    if (sOption == QLatin1String("--since") || sOption == QLatin1String("--until")) {
        if (!IsDay(v))
            return QStringLiteral("%1 needs a day as YYYY-MM-DD").arg(sOption);
        (sOption == QLatin1String("--since") ? aOptions.Since : aOptions.Until) = v;
    } else if (sOption == QLatin1String("--definition")) {
        aOptions.Definition = v;
    } else if (sOption == QLatin1String("--subgroups")) {
        // Checked here because TCliSession::Report treats every text other than "hour" as runs, so
        // a mistyped word would pass unnoticed there.
        if (v != QLatin1String("runs") && v != QLatin1String("hour"))
            return QStringLiteral("--subgroups needs runs or hour");
        aOptions.Subgroups = v;
    } else {
        // Only "-o" is left at this point, given the list in IsReportOption.
        aOptions.OutputFile = v;
    }
    return QString();
}

// Looks at the options together, so it can run only after the last argument has been read: the
// order in which they were given does not matter.
QString CheckReportOptions(const TCliOptions &aOptions)
{
    if (!aOptions.FileName.isEmpty())
        return QStringLiteral("report takes no definition file");
    // Both are optionals, so this asks whether the option was given, not what it holds. Without
    // either, the report falls back to the store in the station's settings.
    if (aOptions.Store && aOptions.Fleet)
        return QStringLiteral("report reads either --store or --fleet");
    if (aOptions.OutputFile.isEmpty())
        return QStringLiteral("report needs -o FILE");
    // Text order is date order for YYYY-MM-DD: "2024-02-01" is greater than "2024-01-31". The same
    // day twice is accepted and covers that one day.
    if (aOptions.Since && aOptions.Until && *aOptions.Since > *aOptions.Until)
        return QStringLiteral("--since is after --until");
    return QString();
}

} // namespace

// Expects aOptions with its defaults: several checks below, such as the one for a second
// definition file or a missing --count, read a default as "not given".
QString ParseCliOptions(const QStringList &aArgs, TCliOptions &aOptions)
{
    if (aArgs.isEmpty())
        return QStringLiteral("missing command (check, run, sockets, devices, results, report or fleet)");
    if (aArgs[0] == QLatin1String("check"))
        aOptions.Command = TCliOptions::ccCheck;
    else if (aArgs[0] == QLatin1String("run"))
        aOptions.Command = TCliOptions::ccRun;
    else if (aArgs[0] == QLatin1String("devices"))
        aOptions.Command = TCliOptions::ccDevices;
    else if (aArgs[0] == QLatin1String("fleet"))
        aOptions.Command = TCliOptions::ccFleet;
    else if (aArgs[0] == QLatin1String("results"))
        aOptions.Command = TCliOptions::ccResults;
    else if (aArgs[0] == QLatin1String("sockets"))
        aOptions.Command = TCliOptions::ccSockets;
    else if (aArgs[0] == QLatin1String("report"))
        aOptions.Command = TCliOptions::ccReport;
    else
        return QStringLiteral("unknown command \"%1\"").arg(aArgs[0]);

    // The runners' options are checked as socket 0 would take them.
    QStringList args = aArgs;
    // The replacement changes texts but not the number of arguments, so an index into args is also
    // valid in aArgs. With "--answers a{socket}.txt" the check sees "a0.txt", while RunArguments
    // keeps the placeholder for each runner.
    if (aOptions.Command == TCliOptions::ccSockets)
        args.replaceInStrings(QStringLiteral("{socket}"), QStringLiteral("0"));
    // The port name matches in either case and is put in upper case when stored, so
    // "com3=/dev/ttyUSB0" is kept under "COM3". The path is everything after the first "=" and may
    // not be empty.
    static const QRegularExpression portMap(
        QStringLiteral("^(COM[0-9]+)=(.+)$"), QRegularExpression::CaseInsensitiveOption);
    // Index of the first argument that is an option or a file. The fleet command moves it past its
    // subcommand words.
    qsizetype start = 1;
    if (aOptions.Command == TCliOptions::ccFleet) {
        static const QStringList fleetCommands { QStringLiteral("migrate"), QStringLiteral("status"),
            QStringLiteral("upload"), QStringLiteral("ids") };
        if (aArgs.size() < 2 || !fleetCommands.contains(aArgs[1]))
            return QStringLiteral("fleet needs migrate, status, upload or ids");
        aOptions.FleetCommand = aArgs[1];
        start = 2;
        if (aOptions.FleetCommand == QLatin1String("ids")) {
            if (aArgs.size() < 3 || (aArgs[2] != QLatin1String("import") && aArgs[2] != QLatin1String("export")))
                return QStringLiteral("fleet ids needs import FILE POOL or export POOL [FILE]");
            // The two words become one subcommand, "ids import" or "ids export". The loop below
            // recognises both by the prefix "ids ".
            aOptions.FleetCommand += QLatin1Char(' ') + aArgs[2];
            start = 3;
        }
    }
    for (qsizetype i = start; i < args.size(); ++i) {
        // Remembers where the option began, because reading its value moves i. Both ends are
        // needed for RunArguments at the bottom of the loop.
        const qsizetype first = i;
        const QString &a = args[i];
        // Fetches the current option's value and steps over it. At the end of the list it returns
        // false and leaves both i and the target as they were.
        auto value = [&](QString &aTarget) -> bool {
            if (i + 1 >= args.size())
                return false;
            // The next argument is taken as it stands, even when it begins with "--", so the check
            // of its content is left to each option.
            aTarget = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--operator")) {
            if (!value(aOptions.Operator))
                return QStringLiteral("--operator needs a name");
        } else if (a == QLatin1String("--answers")) {
            if (!value(aOptions.AnswersFile))
                return QStringLiteral("--answers needs a file");
        } else if (a == QLatin1String("--skip-errors")) {
            aOptions.SkipErrors = true;
        } else if (a == QLatin1String("--end-on-failure")) {
            if (!value(v) || (v != QLatin1String("on") && v != QLatin1String("off")))
                return QStringLiteral("--end-on-failure needs on or off");
            // The optional keeps three cases apart: on, off and not given. Only the first two
            // override the station's setting for this run.
            aOptions.EndOnFailure = v == QLatin1String("on");
        } else if (a == QLatin1String("--error-report")) {
            if (!value(v) || (v != QLatin1String("on") && v != QLatin1String("off")))
                return QStringLiteral("--error-report needs on or off");
            aOptions.ErrorReport = v == QLatin1String("on");
        } else if (a == QLatin1String("--trace")) {
            aOptions.Trace = true;
        } else if (a == QLatin1String("--debug")) {
            aOptions.Debug = true;
        } else if (a == QLatin1String("--runs")) {
            // Stays false when the value is missing as well as when it is not a number, so one
            // test and one message serve both.
            bool ok = false;
            if (value(v))
                aOptions.Runs = v.toInt(&ok);
            if (!ok || aOptions.Runs < 1)
                return QStringLiteral("--runs needs a number of at least 1");
        } else if (a == QLatin1String("--junit")) {
            if (!value(aOptions.JUnitFile))
                return QStringLiteral("--junit needs a file");
        } else if (a == QLatin1String("--json")
            && (aOptions.Command == TCliOptions::ccDevices || aOptions.Command == TCliOptions::ccResults)) {
            // For devices and results --json is a plain switch without a value. This branch has to
            // stand before the general one, which would take the next argument as a file name.
            aOptions.DevicesJson = true;
        } else if (a == QLatin1String("--json")) {
            if (!value(aOptions.JsonFile))
                return QStringLiteral("--json needs a file");
        } else if (a == QLatin1String("--port")) {
            // A missing value gives a default match object, which reports no match, so it ends in
            // the same error as a malformed one.
            const QRegularExpressionMatch m = value(v) ? portMap.match(v) : QRegularExpressionMatch();
            if (!m.hasMatch())
                return QStringLiteral("--port needs COMn=PATH");
            // A port given twice keeps the last path, since insert replaces the value of an
            // existing key.
            aOptions.Ports.insert(m.captured(1).toUpper(), m.captured(2));
        } else if (a == QLatin1String("--fleet")) {
            if (!value(v))
                return QStringLiteral("--fleet needs a connection string");
            // Once set, it takes the place of the database in the station's settings, even when
            // the text is empty.
            aOptions.Fleet = v;
        } else if (a == QLatin1String("--wait") && aOptions.FleetCommand == QLatin1String("upload")) {
            bool ok = false;
            if (value(v))
                aOptions.WaitSeconds = v.toInt(&ok);
            // Zero is allowed and is also the default when --wait is not given.
            if (!ok || aOptions.WaitSeconds < 0)
                return QStringLiteral("--wait needs a number of seconds");
        } else if (a == QLatin1String("--define")) {
            QString name;
            QString defined;
            if (!value(v) || !ParsePresetDefine(v, name, defined))
                return QStringLiteral("--define needs NAME=VALUE");
            SetPresetDefine(aOptions.Defines, name, defined);
        } else if (a == QLatin1String("--station")) {
            // A name made only of blanks is refused, and blanks around a name are removed before
            // it is stored.
            if (!value(v) || v.trimmed().isEmpty())
                return QStringLiteral("--station needs a name");
            aOptions.Station = v.trimmed();
        } else if (a == QLatin1String("--socket") && aOptions.Command != TCliOptions::ccSockets) {
            bool ok = false;
            // The -1 stands for a missing value and fails the range test below, just as a negative
            // number typed by the user does.
            const int socket = value(v) ? v.toInt(&ok) : -1;
            if (!ok || socket < 0)
                return QStringLiteral("--socket needs a number of 0 or more");
            aOptions.Socket = socket;
        } else if (a == QLatin1String("--socket")) {
            // Reached only for the sockets command, since the branch above takes --socket for all
            // others. It gives a reason instead of "unknown option".
            return QStringLiteral("sockets gives each runner its socket, 0 to N-1: no --socket");
        } else if (a == QLatin1String("--count") && aOptions.Command == TCliOptions::ccSockets) {
            bool ok = false;
            if (value(v))
                aOptions.Count = v.toInt(&ok);
            // The upper limit bounds the number of runner processes. With ciMaxSockets at 64, 64
            // is accepted and 65 is refused.
            if (!ok || aOptions.Count < 1 || aOptions.Count > ciMaxSockets)
                return QStringLiteral("--count needs a number from 1 to %1").arg(ciMaxSockets);
            // Skips the copy into RunArguments below: the count is meant for the sockets command
            // itself, and its runners must not receive it.
            continue;
        } else if (a == QLatin1String("--status-lines") && aOptions.Command == TCliOptions::ccRun) {
            // Quiet comes along because the status lines use standard output, where protocol lines
            // would mix with the JSON.
            aOptions.StatusLines = aOptions.Quiet = true;
        } else if (a == QLatin1String("--serial-variable")) {
            if (!value(v) || v.trimmed().isEmpty())
                return QStringLiteral("--serial-variable needs a variable name");
            aOptions.SerialVariable = v.trimmed();
        } else if (a == QLatin1String("--store")) {
            if (!value(v) || v.isEmpty())
                return QStringLiteral("--store needs a file or off");
            // The word "off" is stored like a file name and not treated specially here.
            aOptions.Store = v;
        } else if (a == QLatin1String("--serial") && aOptions.Command == TCliOptions::ccResults) {
            if (!value(aOptions.Serial) || aOptions.Serial.isEmpty())
                return QStringLiteral("--serial needs a serial number");
        } else if (a == QLatin1String("--last") && aOptions.Command == TCliOptions::ccResults) {
            bool ok = false;
            if (value(v))
                aOptions.Last = v.toInt(&ok);
            if (!ok || aOptions.Last < 1)
                return QStringLiteral("--last needs a number of at least 1");
        } else if (aOptions.Command == TCliOptions::ccReport && IsReportOption(a)) {
            // Handing over the lambda lets the helper read the value and advance i exactly as the
            // branches here do.
            const QString error = ParseReportOption(a, value, aOptions);
            if (!error.isEmpty())
                return error;
        } else if (a == QLatin1String("--quiet")) {
            aOptions.Quiet = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            // Must stay after all branches for known "--" options. An option that exists but does
            // not belong to this command also ends here, for example --wait with "fleet status".
            return QStringLiteral("unknown option %1").arg(a);
        } else if (aOptions.FleetCommand.startsWith(QLatin1String("ids "))) {
            // The ids subcommands take their file and pool by position, so these are collected in
            // order and only counted after the loop.
            aOptions.FleetArguments << a;
        } else if (aOptions.FileName.isEmpty()) {
            // The first free argument is the definition file, for every command. Those that take
            // none refuse it after the loop, where the message can name the command.
            aOptions.FileName = a;
        } else {
            return QStringLiteral("more than one definition file");
        }
        if (aOptions.Command == TCliOptions::ccSockets)
            aOptions.RunArguments << aArgs.mid(first, i + 1 - first);
    }
    // From here on each command has its own final check, and the ones that need no definition file
    // return before the test for a missing one.
    if (aOptions.Command == TCliOptions::ccDevices)
        return aOptions.FileName.isEmpty() ? QString() : QStringLiteral("devices takes no definition file");
    // Exactly two are required because TCliSession::Fleet reads both by index without checking
    // again.
    if (aOptions.FleetCommand == QLatin1String("ids import") && aOptions.FleetArguments.size() != 2)
        return QStringLiteral("fleet ids import needs an ID file and a pool");
    // The pool is required and the file is optional: with one argument the caller gets an empty
    // file name for the second.
    if (aOptions.FleetCommand == QLatin1String("ids export")
        && (aOptions.FleetArguments.isEmpty() || aOptions.FleetArguments.size() > 2))
        return QStringLiteral("fleet ids export needs a pool (and the file to write)");
    if (aOptions.Command == TCliOptions::ccFleet)
        return aOptions.FileName.isEmpty() ? QString() : QStringLiteral("fleet takes no definition file");
    if (aOptions.Command == TCliOptions::ccSockets) {
        // The loop refuses any count below 1, so 0 can only be the default and means that --count
        // was not given.
        if (aOptions.Count == 0)
            return QStringLiteral("sockets needs --count N");
        // All runners would read from the same input and take each other's answers. A file name
        // with {socket} gives each its own.
        if (aOptions.AnswersFile == QLatin1String("-"))
            return QStringLiteral(
                "sockets cannot share standard input: give --answers a file, with {socket} in its name");
    }
    if (aOptions.Command == TCliOptions::ccResults)
        return aOptions.FileName.isEmpty() ? QString() : QStringLiteral("results takes no definition file");
    if (aOptions.Command == TCliOptions::ccReport)
        return CheckReportOptions(aOptions);
    // Only check, run and sockets come this far, and each of them needs a definition file.
    if (aOptions.FileName.isEmpty())
        return QStringLiteral("missing definition file");
    return QString();
}
