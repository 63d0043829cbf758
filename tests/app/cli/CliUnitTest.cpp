/*
 * Exercises the command line tool's building blocks in process, without starting the tool.
 * Argument lists go through the parser, which returns an error text, empty when it accepts, and
 * fills an options object; for the sockets command those options are then turned into one runner's
 * argument list. Status lines a runner prints are parsed into events, and events are applied to
 * table rows whose printed form is compared as text. Answer scripts are loaded from lists, files
 * and pipes, and reports are built from small hand-made trees. The answer script tests share one
 * message singleton whose hook points at test data, so they release it before and after use.
 */
#include "AnswerScript.h"
#include "CliOptions.h"
#include "Report.h"
#include "SocketsRunner.h"
#include "SocketsTable.h"
#include "StatusLines.h"

#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/Msg.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

// One refused command line. The arguments start at the command, without a program name, and the
// error is the complete text expected, not a part of it.
struct TOptionRow {
    // Printed on a failure only, to tell which row it was.
    const char *name;
    QStringList args;
    const char *error;
};

// The messages are compared whole, so a changed wording in the parser has to be changed here too.
// An option placed last in the list stands for a missing value, as in the row that ends with
// --operator.
TEST(CliOptionsTest, UsageErrors)
{
    // Several rows pin the edges of a range or a form: counts 0 and 65 lie just outside 1 to 64,
    // and 2026-02-30 has the right form but is no calendar day, yet gets the same message as a
    // wrong form. The row with {socket} as the number of runs is refused whether the placeholder
    // is taken as text or replaced by 0, since neither is a number of at least 1.
    const std::vector<TOptionRow> rows = {
        { "no_command", {}, "missing command (check, run, sockets, devices, results, report or fleet)" },
        { "unknown_command", { "go", "a.tvd" }, "unknown command \"go\"" },
        { "no_file", { "run" }, "missing definition file" },
        { "two_files", { "run", "a.tvd", "b.tvd" }, "more than one definition file" },
        { "unknown_option", { "run", "--fast", "a.tvd" }, "unknown option --fast" },
        { "runs_zero", { "run", "--runs", "0", "a.tvd" }, "--runs needs a number of at least 1" },
        { "runs_text", { "run", "--runs", "x", "a.tvd" }, "--runs needs a number of at least 1" },
        { "end_on_failure_value", { "run", "--end-on-failure", "yes", "a.tvd" }, "--end-on-failure needs on or off" },
        { "error_report_value", { "run", "--error-report", "1", "a.tvd" }, "--error-report needs on or off" },
        { "error_report_missing", { "run", "a.tvd", "--error-report" }, "--error-report needs on or off" },
        { "port_form", { "run", "--port", "/dev/pts/3", "a.tvd" }, "--port needs COMn=PATH" },
        { "operator_missing", { "run", "a.tvd", "--operator" }, "--operator needs a name" },
        { "socket_negative", { "run", "--socket", "-1", "a.tvd" }, "--socket needs a number of 0 or more" },
        { "socket_text", { "run", "--socket", "A", "a.tvd" }, "--socket needs a number of 0 or more" },
        { "station_blank", { "run", "--station", " ", "a.tvd" }, "--station needs a name" },
        { "serial_variable_missing", { "run", "a.tvd", "--serial-variable" },
            "--serial-variable needs a variable name" },
        { "store_missing", { "run", "a.tvd", "--store" }, "--store needs a file or off" },
        { "results_file", { "results", "a.tvd" }, "results takes no definition file" },
        { "results_last_zero", { "results", "--last", "0" }, "--last needs a number of at least 1" },
        { "serial_without_results", { "run", "--serial", "SN1", "a.tvd" }, "unknown option --serial" },
        { "define_without_equals", { "run", "--define", "PORT", "a.tvd" }, "--define needs NAME=VALUE" },
        { "define_blank_in_name", { "run", "--define", "MY PORT=3", "a.tvd" }, "--define needs NAME=VALUE" },
        { "define_missing", { "run", "a.tvd", "--define" }, "--define needs NAME=VALUE" },
        { "status_lines_on_check", { "check", "--status-lines", "a.tvd" }, "unknown option --status-lines" },
        { "sockets_without_count", { "sockets", "a.tvd" }, "sockets needs --count N" },
        { "sockets_count_zero", { "sockets", "--count", "0", "a.tvd" }, "--count needs a number from 1 to 64" },
        { "sockets_count_too_many", { "sockets", "--count", "65", "a.tvd" }, "--count needs a number from 1 to 64" },
        { "count_on_run", { "run", "--count", "2", "a.tvd" }, "unknown option --count" },
        { "sockets_with_socket", { "sockets", "--count", "2", "--socket", "1", "a.tvd" },
            "sockets gives each runner its socket, 0 to N-1: no --socket" },
        { "sockets_on_standard_input", { "sockets", "--count", "2", "--answers", "-", "a.tvd" },
            "sockets cannot share standard input: give --answers a file, with {socket} in its name" },
        { "sockets_checked_as_socket_0", { "sockets", "--count", "2", "--runs", "{socket}", "a.tvd" },
            "--runs needs a number of at least 1" },
        { "report_no_output", { "report" }, "report needs -o FILE" },
        { "report_file", { "report", "a.tvd", "-o", "r.html" }, "report takes no definition file" },
        { "report_both_sources", { "report", "--store", "s.sqlite", "--fleet", "host=x", "-o", "r.html" },
            "report reads either --store or --fleet" },
        { "report_day_form", { "report", "--since", "4.5.2026", "-o", "r.html" }, "--since needs a day as YYYY-MM-DD" },
        { "report_day_invalid", { "report", "--until", "2026-02-30", "-o", "r.html" },
            "--until needs a day as YYYY-MM-DD" },
        { "report_days_reversed", { "report", "--since", "2026-05-04", "--until", "2026-05-03", "-o", "r.html" },
            "--since is after --until" },
        { "report_subgroups", { "report", "--subgroups", "day", "-o", "r.html" }, "--subgroups needs runs or hour" },
        { "report_output_missing", { "report", "-o" }, "-o needs a value" },
        { "since_without_report", { "run", "--since", "2026-05-04", "a.tvd" }, "unknown option --since" },
    };
    for (const TOptionRow &row : rows) {
        // All rows fail at the same source line, so the trace has to name the row.
        SCOPED_TRACE(row.name);
        // A new object for each row, so that nothing parsed from one row can influence the next.
        TCliOptions options;
        EXPECT_EQ(ParseCliOptions(row.args, options), QString::fromUtf8(row.error));
    }
}

// One long command line mixes flags, options with values and a repeated option, with the file name
// last. An empty error text means that the parser accepted it; the test stops otherwise, because
// the fields would then say nothing.
TEST(CliOptionsTest, EveryOption)
{
    TCliOptions o;
    ASSERT_EQ(
        ParseCliOptions({ "run", "--operator", "Ann", "--answers", "-", "--skip-errors", "--end-on-failure", "off",
                            "--error-report", "off", "--trace", "--debug", "--runs", "3", "--junit", "r.xml", "--port",
                            "com3=/dev/pts/4", "--port", "COM10=/dev/ttyUSB1", "--quiet", "x.tvd" },
            o),
        QString());
    EXPECT_EQ(o.Command, TCliOptions::ccRun);
    EXPECT_EQ(o.FileName, QStringLiteral("x.tvd"));
    EXPECT_EQ(o.Operator, QStringLiteral("Ann"));
    EXPECT_EQ(o.AnswersFile, QStringLiteral("-"));
    EXPECT_TRUE(o.SkipErrors);
    // An optional tells "off" from "not given". It must hold a value before it is dereferenced,
    // hence the assertion that ends the test.
    ASSERT_TRUE(o.EndOnFailure.has_value());
    EXPECT_FALSE(*o.EndOnFailure);
    ASSERT_TRUE(o.ErrorReport.has_value());
    EXPECT_FALSE(*o.ErrorReport);
    EXPECT_TRUE(o.Trace && o.Debug && o.Quiet);
    EXPECT_EQ(o.Runs, 3);
    EXPECT_EQ(o.JUnitFile, QStringLiteral("r.xml"));
    // The port was given as com3 and is found under COM3: names are stored in upper case, so a
    // lookup has to use upper case as well.
    EXPECT_EQ(o.Ports.value("COM3"), QStringLiteral("/dev/pts/4"));
    EXPECT_EQ(o.Ports.value("COM10"), QStringLiteral("/dev/ttyUSB1"));
}

// PORT=1, FLAG= and PORT=12 leave two entries: the second PORT replaces the value of the first
// instead of adding a third entry. FLAG= is accepted with an empty value, because the equals sign
// is what the parser asks for.
TEST(CliOptionsTest, DefinesInOrderTheLaterOfOneNameWinning)
{
    TCliOptions o;
    ASSERT_EQ(ParseCliOptions({ "run", "--define", "PORT=1", "--define", "FLAG=", "--define", "PORT=12", "--socket",
                                  "2", "--status-lines", "x.tvd" },
                  o),
        QString());
    const TPresetDefines expected { { "PORT", "12" }, { "FLAG", "" } };
    EXPECT_EQ(o.Defines, expected);
    // The field is an optional, and comparing an empty one with 2 is false, so this also fails
    // when the option was not stored.
    EXPECT_EQ(o.Socket, 2);
    EXPECT_TRUE(o.StatusLines);
    // No --quiet is given here; a run with --status-lines counts as quiet all the same.
    EXPECT_TRUE(o.Quiet);
}

// Follows the options from the sockets command to the command line of one runner. The placeholder
// must survive parsing, because its value differs from runner to runner and is known only when a
// runner's arguments are built.
TEST(CliOptionsTest, SocketsKeepTheRunnersOptionsForEachSocketToFillIn)
{
    TCliOptions o;
    ASSERT_EQ(ParseCliOptions({ "sockets", "--runs", "3", "--count", "4", "--port", "COM1{socket}=/tmp/dut-{socket}",
                                  "--answers", "answers-{socket}.txt", "x.tvd" },
                  o),
        QString());
    EXPECT_EQ(o.Command, TCliOptions::ccSockets);
    EXPECT_EQ(o.Count, 4);
    // The command itself and --count with its value are taken out, as run refuses --count. The
    // rest keeps its order and its unreplaced {socket}.
    EXPECT_EQ(o.RunArguments,
        QStringList({ "--runs", "3", "--port", "COM1{socket}=/tmp/dut-{socket}", "--answers", "answers-{socket}.txt",
            "x.tvd" }));
    // With --count 4 the sockets are 0 to 3, so 3 is the last one. Its number and --status-lines
    // are put in front, and each {socket} is replaced, even twice within one argument:
    // COM1{socket}=/tmp/dut-{socket} becomes COM13=/tmp/dut-3.
    EXPECT_EQ(TSocketsRunner::RunnerArguments(o, 3),
        QStringList({ "run", "--socket", "3", "--status-lines", "--runs", "3", "--port", "COM13=/tmp/dut-3",
            "--answers", "answers-3.txt", "x.tvd" }));
}

// One line of a runner's output and the event expected from it. Kind and text count for valid rows
// alone; in the others they are fillers that the test does not compare.
struct TStatusRow {
    const char *name;
    QByteArray line;
    bool valid;
    TStatusEvent::EKind kind;
    const char *text;
};

// The text of an event comes from a key that depends on its kind: step, serial or outcome, and
// nothing for start. A line is accepted with or without its line end. An event of an unknown name
// is refused just like an ordinary log line that is no JSON.
TEST(StatusLinesTest, ParsesTheEventsOfARunner)
{
    const std::vector<TStatusRow> rows = {
        { "start", "{\"event\":\"start\"}\n", true, TStatusEvent::seStart, "" },
        { "step", "{\"event\":\"step\",\"step\":\"Supply voltage\"}", true, TStatusEvent::seStep, "Supply voltage" },
        { "serial", "{\"event\":\"serial\",\"serial\":\"1004\"}", true, TStatusEvent::seSerial, "1004" },
        { "end", "{\"event\":\"end\",\"outcome\":\"cancelled\"}", true, TStatusEvent::seEnd, "cancelled" },
        { "unknown_event", "{\"event\":\"later\"}", false, TStatusEvent::seStart, "" },
        { "no_json", "12:00:01.000 Info: Load test process", false, TStatusEvent::seStart, "" },
    };
    for (const TStatusRow &row : rows) {
        SCOPED_TRACE(row.name);
        TStatusEvent event;
        // Ends the test on a wrong verdict, since the fields of an event that was not parsed are
        // not worth comparing.
        ASSERT_EQ(ParseStatusLine(row.line, event), row.valid);
        if (!row.valid)
            continue;
        EXPECT_EQ(event.Kind, row.kind);
        EXPECT_EQ(event.Text, QString::fromUtf8(row.text));
    }
}

// Takes one row through three runs: failed, passed and cancelled. The last argument of each event
// is a time in milliseconds, and the table and the plain line get the current time the same way,
// so no real clock is involved.
TEST(SocketsTableTest, ARowFollowsItsRunnersRuns)
{
    TSocketRow row;
    row.Socket = 2;
    ApplyStatus(row, { TStatusEvent::seStart, {} }, 1000);
    ApplyStatus(row, { TStatusEvent::seSerial, "1004" }, 1100);
    ApplyStatus(row, { TStatusEvent::seStep, "Supply voltage" }, 1200);
    // The heading comes first and the row last. The run is still going, so its time is counted up
    // to the time passed in: 3500 - 1000 gives 2.5 s, and the result column stays blank.
    EXPECT_EQ(TableLines({ row }, 3500).last(),
        QStringLiteral("2      1004         Supply voltage                   2.5 s                0      0"));
    ApplyStatus(row, { TStatusEvent::seEnd, "failed" }, 4000);
    // The end event fixes the duration at 4000 - 1000, or 3.0 s. Asking at 9000 must not make it
    // grow.
    EXPECT_EQ(PlainLine(row, 9000), QStringLiteral("socket 2: failed, serial 1004, 3.0 s, 0 passed, 1 failed"));
    ApplyStatus(row, { TStatusEvent::seStart, {} }, 5000);
    EXPECT_EQ(row.Serial, QString()) << "a new run tests a new unit";
    ApplyStatus(row, { TStatusEvent::seEnd, "passed" }, 5500);
    // This run lasts from 6000 to 6100, which gives the 0.1 s below. Being cancelled, it raises
    // neither count, so both the passed and the failed count stay at 1.
    ApplyStatus(row, { TStatusEvent::seStart, {} }, 6000);
    ApplyStatus(row, { TStatusEvent::seEnd, "cancelled" }, 6100);
    // Set directly, as no status event carries the exit status. Once it is there, the step column
    // shows it in place of a step.
    row.ExitStatus = 3;
    EXPECT_EQ(TableLines({ row }, 9000).last(),
        QStringLiteral("2                   (ended, exit status 3)           0.1 s     cancelled  1      1"));
    EXPECT_EQ(PlainLine(row, 9000),
        QStringLiteral("socket 2: cancelled, 0.1 s, 1 passed, 1 failed, ended with exit status 3"));
}

// Covers two separate limits: the width of the whole line, when one is given, and the fixed width
// of the step column, which holds without it.
TEST(SocketsTableTest, LinesAreCutToTheTerminalsWidth)
{
    std::vector<TSocketRow> rows(2);
    rows[1].Socket = 1;
    ApplyStatus(rows[1], { TStatusEvent::seStart, {} }, 0);
    // 80 characters are more than both the 32 of the step column and the 40 of the narrow table.
    ApplyStatus(rows[1], { TStatusEvent::seStep, QString(80, QLatin1Char('x')) }, 0);
    const QStringList lines = TableLines(rows, 0, 40);
    // One heading and two rows. The test stops on another number, because the lines are indexed
    // next.
    ASSERT_EQ(lines.size(), 3);
    // The cut at 40 falls inside the step column, which starts at 20. What would follow the word
    // is blank, and blanks at the end of a line are dropped, so 24 characters remain.
    EXPECT_EQ(lines[0], QStringLiteral("socket serial       step"));
    for (const QString &line : lines)
        EXPECT_LE(line.size(), 40);
    // The sum spells out the columns with one blank between them: 6, 12, 32, 9, 10 and 6, then a
    // last column that is as wide as its single digit. That makes 82; an uncut caption would add
    // 48.
    EXPECT_EQ(TableLines(rows, 0)[2].size(), 6 + 1 + 12 + 1 + 32 + 1 + 9 + 1 + 10 + 1 + 6 + 1 + 1)
        << "the caption is cut to its column";
}

// Options that may be left out are read with a fallback that differs from the expected value, so a
// missing one shows up as a plain mismatch instead of an access to an empty optional.
TEST(CliOptionsTest, StationAndStoreOptions)
{
    TCliOptions run;
    ASSERT_EQ(ParseCliOptions({ "run", "--station", "EOL-3", "--socket", "2", "--serial-variable", "SerialNo",
                                  "--store", "off", "x.tvd" },
                  run),
        QString());
    EXPECT_EQ(run.Station.value_or(""), QStringLiteral("EOL-3"));
    EXPECT_EQ(run.Socket.value_or(-1), 2);
    EXPECT_EQ(run.SerialVariable.value_or(""), QStringLiteral("SerialNo"));
    // The parser hands "off" on as text, so whoever uses the option has to tell it from a file
    // name.
    EXPECT_EQ(run.Store.value_or(""), QStringLiteral("off"));
    TCliOptions results;
    ASSERT_EQ(
        ParseCliOptions({ "results", "--serial", "SN-1", "--json", "--last", "5", "--store", "s.sqlite" }, results),
        QString());
    EXPECT_EQ(results.Command, TCliOptions::ccResults);
    EXPECT_EQ(results.Serial, QStringLiteral("SN-1"));
    // The --json flag of the results command sets this field, whatever its name suggests.
    EXPECT_TRUE(results.DevicesJson);
    EXPECT_EQ(results.Last, 5);
    EXPECT_EQ(results.Store.value_or(""), QStringLiteral("s.sqlite"));
}

// The two days and the subgroups are checked during parsing but kept as the text given. The
// station goes into the same field that the run command fills.
TEST(CliOptionsTest, ReportOptions)
{
    TCliOptions o;
    ASSERT_EQ(
        ParseCliOptions({ "report", "--fleet", "host=db", "--since", "2026-05-01", "--until", "2026-05-31",
                            "--definition", "Board", "--station", "EOL-2", "--subgroups", "hour", "-o", "r.html" },
            o),
        QString());
    EXPECT_EQ(o.Command, TCliOptions::ccReport);
    EXPECT_EQ(o.Fleet.value_or(""), QStringLiteral("host=db"));
    EXPECT_EQ(o.Since.value_or(""), QStringLiteral("2026-05-01"));
    EXPECT_EQ(o.Until.value_or(""), QStringLiteral("2026-05-31"));
    EXPECT_EQ(o.Definition.value_or(""), QStringLiteral("Board"));
    EXPECT_EQ(o.Station.value_or(""), QStringLiteral("EOL-2"));
    EXPECT_EQ(o.Subgroups, QStringLiteral("hour"));
    EXPECT_EQ(o.OutputFile, QStringLiteral("r.html"));
}

TEST(AnswerScriptTest, CommentsSkippedAnswersTakenInOrder)
{
    // Starts with a new message object, so that nothing an earlier test attached to the singleton
    // is still in place.
    TMsgClass::ReleaseSingleton();
    QStringList logged;
    // The hook writes to a local list by reference, which is why the singleton has to be released
    // before the test returns.
    TMsgClass::Instance()->OnNewMsg = [&](void *, TMsgId, const QString &aText) { logged << aText; };
    TAnswerScript script;
    // Five lines give three answers: the two starting with # are skipped, while the blank one is
    // an answer of its own.
    script.SetLines({ "# header", "Yes", "", "#x", "<Esc>" });
    // Looking ahead does not use the answer up: the next line takes the same one.
    EXPECT_EQ(script.Peek().value_or("none"), QStringLiteral("Yes"));
    EXPECT_EQ(script.Take("Proceed?").value_or("none"), QStringLiteral("Yes"));
    // An empty answer and no answer are different results. The fallback "none" keeps them apart:
    // the blank line yields an empty text here, and the exhausted script yields no value further
    // down.
    EXPECT_EQ(script.Take("Remark").value_or("none"), QString());
    EXPECT_EQ(script.Take("Value").value_or("none"), QStringLiteral("<Esc>"));
    EXPECT_FALSE(script.Take("More").has_value());
    EXPECT_TRUE(script.Empty());
    // The question passed to the take appears in the log next to the answer.
    EXPECT_EQ(logged.first(), QStringLiteral("Operator answer \"Yes\" to \"Proceed?\""));
    TMsgClass::ReleaseSingleton();
}

// Gives each test a folder of its own and gathers the error messages logged while a script is
// loaded and read. Loading reports its failures through an output text, whereas errors found
// later, while answers are taken, reach the test through the message hook.
class AnswerFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTmp.isValid());
        TMsgClass::ReleaseSingleton();
        // Keeps errors and drops the other messages, such as the ones logged for each answer, so a
        // test can compare the whole list.
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            if (TMsgTypeId(aId.TypeNo()) == eError)
                fErrors << aText;
        };
    }
    // Runs before the fixture's members are destroyed, so the hook is gone before the list it
    // writes to.
    void TearDown() override { TMsgClass::ReleaseSingleton(); }

    // Creates the pipe under a fixed name, which works once per test because mkfifo fails on an
    // existing path. The check does not end the function, as an ASSERT cannot be used where a
    // value is returned.
    QString Fifo()
    {
        const QString path = fTmp.filePath("answers.fifo");
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    // Expects loading to fail and returns the reason, for the caller to compare.
    QString Refused(const QString &sFileName)
    {
        TAnswerScript script;
        QString error;
        EXPECT_FALSE(script.Load(sFileName, error));
        return error;
    }

    QTemporaryDir fTmp;
    QStringList fErrors;
};

// What is neither a file nor a pipe is refused by what it is, before any
// byte of it is read.
TEST_F(AnswerFileTest, WhatIsNeitherAFileNorAPipeIsRefused)
{
    EXPECT_EQ(Refused(fTmp.path()),
        QStringLiteral("Cannot read answers \"%1\": a folder, not a file or a pipe").arg(fTmp.path()));
    // Reading this device would never come to an end, so it has to be refused by its type.
    EXPECT_EQ(Refused("/dev/zero"),
        QStringLiteral("Cannot read answers \"/dev/zero\": a character device, not a file or a pipe"));
    EXPECT_EQ(Refused(fTmp.filePath("none.txt")),
        QStringLiteral("Cannot read answers \"%1\": No such file or directory").arg(fTmp.filePath("none.txt")));
    QFile large(fTmp.filePath("large.txt"));
    // One byte over the limit, the smallest size that is refused. Resizing sets the size without
    // writing that much data from here.
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(TAnswerScript::MaxBytes + 1));
    large.close();
    EXPECT_EQ(Refused(large.fileName()),
        QStringLiteral("Cannot read answers \"%1\": larger than 16777216 bytes").arg(large.fileName()));
}

// Read a line at a time: every line end counts, comments are skipped, and a
// final line end opens no further answer.
TEST_F(AnswerFileTest, AFileIsReadLineByLine)
{
    const QString path = fTmp.filePath("answers.txt");
    // Mixes the three line ends. "Yes\r\n" is one line, not two; the lone \r after it is an empty
    // answer; SN-1 ends with \r; and the two bytes before the last \n are one UTF-8 letter. With
    // both comments skipped, four answers remain.
    ASSERT_TRUE(TestSupport::WriteFile(path, "# header\nYes\r\n\rSN-1\r# x\n\xC3\xA4\n"));
    TAnswerScript script;
    QString error;
    ASSERT_TRUE(script.Load(path, error)) << error.toStdString();
    QStringList answers;
    // The condition tests whether there is an answer, not whether it has text, so the empty answer
    // does not end the loop.
    while (std::optional<QString> answer = script.Take("Q"))
        answers << *answer;
    EXPECT_EQ(answers, QStringList({ "Yes", "", "SN-1", QStringLiteral("\u00E4") }));
    EXPECT_TRUE(script.Empty());
    EXPECT_TRUE(fErrors.isEmpty()) << fErrors.join('|').toStdString();
}

// A line longer than the limit ends the answers with an error that names the
// file; nothing after it is taken, and the line is never held whole.
TEST_F(AnswerFileTest, ALineOverTheLimitEndsTheAnswers)
{
    const QString path = fTmp.filePath("answers.txt");
    // The second line has 65537 bytes, one more than allowed. The answer after it is there to show
    // that reading does not resume behind the long line.
    ASSERT_TRUE(TestSupport::WriteFile(path, "Yes\n" + QByteArray(TAnswerScript::MaxLineBytes + 1, '\0') + "\nNo\n"));
    TAnswerScript script;
    QString error;
    // Loading succeeds: the long line is found while answers are taken, not before.
    ASSERT_TRUE(script.Load(path, error));
    EXPECT_EQ(script.Take("Q").value_or("none"), QStringLiteral("Yes"));
    EXPECT_FALSE(script.Take("Q").has_value());
    // Asked again, the script still has no answer, and the list below shows that the error is
    // logged once and not per question.
    EXPECT_FALSE(script.Take("Q").has_value());
    EXPECT_EQ(fErrors,
        QStringList { QStringLiteral("Cannot read answers \"%1\": line 2 is longer than 65536 bytes").arg(path) });
}

// A pipe is opened at the first question only: loading it waits for no
// writer, and answers written later are taken as they come.
TEST_F(AnswerFileTest, APipeIsOpenedAtTheFirstQuestion)
{
    const QString fifo = Fifo();
    TAnswerScript script;
    QString error;
    // Opening a pipe for reading normally blocks until somebody opens it for writing. The writer
    // starts further down, so a load that opened the pipe would hang here.
    ASSERT_TRUE(script.Load(fifo, error)) << error.toStdString();
    // Opening the writing end blocks until the reader opens the pipe, which happens at the first
    // take. On the test's own thread the two would wait for each other forever.
    std::thread writer([fifo] {
        QFile out(fifo);
        if (out.open(QIODevice::WriteOnly)) {
            out.write("Yes\n");
            // Sends the first answer on its own; the rest follows when the file is closed at the
            // end of the thread. The last answer has no line end and is completed by that close.
            out.flush();
            out.write("# later\nNo");
        }
    });
    EXPECT_EQ(script.Take("Q").value_or("none"), QStringLiteral("Yes"));
    EXPECT_EQ(script.Peek().value_or("none"), QStringLiteral("No"));
    EXPECT_EQ(script.Take("Q").value_or("none"), QStringLiteral("No"));
    EXPECT_TRUE(script.Empty());
    // A thread has to be joined before its object is destroyed, or the program is terminated.
    writer.join();
}

// A pipe that never ends (cat /dev/zero > fifo) stops at the size limit.
TEST_F(AnswerFileTest, APipeStopsAtTheSizeLimit)
{
    const QString fifo = Fifo();
    TAnswerScript script;
    QString error;
    ASSERT_TRUE(script.Load(fifo, error));
    // The writer learns of the reader's end from a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> stop { false };
    std::thread writer([fifo, &stop] {
        QFile out(fifo);
        // Without a buffer each write goes straight to the pipe, so a failure shows in its return
        // value at once.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        // Lines of 64 bytes including the line end, 1024 of them, so 65536 bytes per write. As 64
        // divides the size limit, the limit falls exactly on a line end.
        const QByteArray lines = (QByteArray(63, 'y') + '\n').repeated(1024);
        while (!stop && out.write(lines) == lines.size()) { }
    });
    qint64 taken = 0;
    while (script.Take("Q"))
        ++taken;
    stop = true;
    // The reader is gone: the writer's next write fails and it ends.
    writer.join();
    // 16777216 / 64 = 262144 whole lines are handed out before the limit stops the script.
    EXPECT_EQ(taken, TAnswerScript::MaxBytes / 64);
    EXPECT_EQ(
        fErrors, QStringList { QStringLiteral("Cannot read answers \"%1\": more than 16777216 bytes").arg(fifo) });
}

TEST(ReportTest, StateWords)
{
    // The states come in pairs: an odd number gives the plain word and the even one after it the
    // same word with a star. 0 belongs to no pair and gives "unknown".
    const struct {
        int image;
        const char *word;
    } rows[] = { { 1, "dummy" }, { 2, "dummy*" }, { 3, "disabled" }, { 4, "disabled*" }, { 5, "failed" },
        { 6, "failed*" }, { 7, "not-run" }, { 8, "not-run*" }, { 9, "running" }, { 10, "running*" }, { 11, "done" },
        { 12, "done*" }, { 13, "ok" }, { 14, "ok*" }, { 0, "unknown" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.image);
        EXPECT_EQ(StateWord(row.image), QString::fromLatin1(row.word));
    }
}

// A case with a passed, a failed and an unrun step, and a lone top-level step.
TEST(ReportTest, JUnitCountsMatchTheTree)
{
    TTestTree tree;
    // The name holds characters that XML reserves, to test their escaping. The last argument is
    // the state number from the table above: 13 is ok, 5 failed, 7 not-run and 11 done.
    TTestNode *tc = tree.AddNode(nullptr, "1. Power <&> up", std::make_unique<TJob>(ecNormalCase, nullptr, true), 13);
    tree.AddNode(tc, "1.1. ok step", std::make_unique<TJob>(ecDummy, nullptr, false), 13);
    tree.AddNode(tc, "1.2. failed step", std::make_unique<TJob>(ecDummy, nullptr, false), 5);
    tree.AddNode(tc, "1.3. not run", std::make_unique<TJob>(ecDummy, nullptr, false), 7);
    // A step without a case around it still needs a suite, and gets one of its own with a single
    // test.
    tree.AddNode(nullptr, "2. lone", std::make_unique<TJob>(ecDummy, nullptr, false), 11);
    TStepClock clock;
    const QByteArray xml = JUnitXml(tree, clock, "a.tvd");

    QXmlStreamReader reader(xml);
    int suites = 0, cases = 0, failures = 0, skipped = 0;
    QStringList suiteCounts;
    // The reader also reports the end after a syntax error, so the loop terminates on broken XML,
    // and the error is checked afterwards.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QString name = reader.name().toString();
        if (name == QLatin1String("testsuite")) {
            ++suites;
            // Collects the counts the suite states about itself. The elements are counted
            // separately below, so the two can be checked against the same tree.
            suiteCounts << reader.attributes().value("name").toString() + ":"
                    + reader.attributes().value("tests").toString() + "/"
                    + reader.attributes().value("failures").toString() + "/"
                    + reader.attributes().value("skipped").toString();
        }
        cases += name == QLatin1String("testcase");
        failures += name == QLatin1String("failure");
        skipped += name == QLatin1String("skipped");
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(suites, 2);
    EXPECT_EQ(cases, 4);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(skipped, 1);
    // The case itself is not counted, only its three steps: 3 tests, 1 failure, 1 skipped. The
    // name reads back unescaped. The extra parentheses keep the macro from splitting the list at
    // its comma.
    EXPECT_EQ(suiteCounts, (QStringList { "1. Power <&> up:3/1/1", "2. lone:1/0/0" }));
}

// A node comes before its children and siblings keep the order they were added in. Nesting is not
// indented; the numbers in the captions are all that shows it.
TEST(ReportTest, TreeLinesInTreeOrder)
{
    TTestTree tree;
    TTestNode *tc = tree.AddNode(nullptr, "1. A", std::make_unique<TJob>(ecNormalCase, nullptr, false), 13);
    tree.AddNode(tc, "1.1. s", std::make_unique<TJob>(ecDummy, nullptr, false), 12);
    tree.AddNode(nullptr, "2. B", std::make_unique<TJob>(ecFinalCase, nullptr, false), 3);
    EXPECT_EQ(TreeLines(tree), (QStringList { "--- tree", "ok 1. A", "done* 1.1. s", "disabled 2. B" }));
}

} // namespace
