#include "AnswerScript.h"
#include "CliOptions.h"
#include "Report.h"

#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/Msg.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

struct TOptionRow {
    const char *name;
    QStringList args;
    const char *error;
};

TEST(CliOptionsTest, UsageErrors)
{
    const std::vector<TOptionRow> rows = {
        { "no_command", {}, "missing command (check, run, devices, results, report or fleet)" },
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
        SCOPED_TRACE(row.name);
        TCliOptions options;
        EXPECT_EQ(ParseCliOptions(row.args, options), QString::fromUtf8(row.error));
    }
}

TEST(CliOptionsTest, EveryOption)
{
    TCliOptions o;
    ASSERT_EQ(ParseCliOptions({"run", "--operator", "Ann", "--answers", "-", "--skip-errors", "--end-on-failure",
                               "off", "--error-report", "off", "--trace", "--debug", "--runs", "3", "--junit", "r.xml", "--port",
                               "com3=/dev/pts/4", "--port", "COM10=/dev/ttyUSB1", "--quiet", "x.tvd"},
                              o),
              QString());
    EXPECT_EQ(o.Command, TCliOptions::ccRun);
    EXPECT_EQ(o.FileName, QStringLiteral("x.tvd"));
    EXPECT_EQ(o.Operator, QStringLiteral("Ann"));
    EXPECT_EQ(o.AnswersFile, QStringLiteral("-"));
    EXPECT_TRUE(o.SkipErrors);
    ASSERT_TRUE(o.EndOnFailure.has_value());
    EXPECT_FALSE(*o.EndOnFailure);
    ASSERT_TRUE(o.ErrorReport.has_value());
    EXPECT_FALSE(*o.ErrorReport);
    EXPECT_TRUE(o.Trace && o.Debug && o.Quiet);
    EXPECT_EQ(o.Runs, 3);
    EXPECT_EQ(o.JUnitFile, QStringLiteral("r.xml"));
    EXPECT_EQ(o.Ports.value("COM3"), QStringLiteral("/dev/pts/4"));
    EXPECT_EQ(o.Ports.value("COM10"), QStringLiteral("/dev/ttyUSB1"));
}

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
    EXPECT_EQ(run.Store.value_or(""), QStringLiteral("off"));
    TCliOptions results;
    ASSERT_EQ(
        ParseCliOptions({ "results", "--serial", "SN-1", "--json", "--last", "5", "--store", "s.sqlite" }, results),
        QString());
    EXPECT_EQ(results.Command, TCliOptions::ccResults);
    EXPECT_EQ(results.Serial, QStringLiteral("SN-1"));
    EXPECT_TRUE(results.DevicesJson);
    EXPECT_EQ(results.Last, 5);
    EXPECT_EQ(results.Store.value_or(""), QStringLiteral("s.sqlite"));
}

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
    TMsgClass::ReleaseSingleton();
    QStringList logged;
    TMsgClass::Instance()->OnNewMsg = [&](void *, TMsgId, const QString &aText) { logged << aText; };
    TAnswerScript script;
    script.SetLines({"# header", "Yes", "", "#x", "<Esc>"});
    EXPECT_EQ(script.Peek().value_or("none"), QStringLiteral("Yes"));
    EXPECT_EQ(script.Take("Proceed?").value_or("none"), QStringLiteral("Yes"));
    EXPECT_EQ(script.Take("Remark").value_or("none"), QString());
    EXPECT_EQ(script.Take("Value").value_or("none"), QStringLiteral("<Esc>"));
    EXPECT_FALSE(script.Take("More").has_value());
    EXPECT_TRUE(script.Empty());
    EXPECT_EQ(logged.first(), QStringLiteral("Operator answer \"Yes\" to \"Proceed?\""));
    TMsgClass::ReleaseSingleton();
}

TEST(ReportTest, StateWords)
{
    const struct {
        int image;
        const char *word;
    } rows[] = {{1, "dummy"},   {2, "dummy*"},   {3, "disabled"}, {4, "disabled*"}, {5, "failed"},
                {6, "failed*"}, {7, "not-run"},  {8, "not-run*"}, {9, "running"},   {10, "running*"},
                {11, "done"},   {12, "done*"},   {13, "ok"},      {14, "ok*"},      {0, "unknown"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.image);
        EXPECT_EQ(StateWord(row.image), QString::fromLatin1(row.word));
    }
}

// A case with a passed, a failed and an unrun step, and a lone top-level step.
TEST(ReportTest, JUnitCountsMatchTheTree)
{
    TTestTree tree;
    TTestNode *tc = tree.AddNode(nullptr, "1. Power <&> up", std::make_unique<TJob>(ecNormalCase, nullptr, true), 13);
    tree.AddNode(tc, "1.1. ok step", std::make_unique<TJob>(ecDummy, nullptr, false), 13);
    tree.AddNode(tc, "1.2. failed step", std::make_unique<TJob>(ecDummy, nullptr, false), 5);
    tree.AddNode(tc, "1.3. not run", std::make_unique<TJob>(ecDummy, nullptr, false), 7);
    tree.AddNode(nullptr, "2. lone", std::make_unique<TJob>(ecDummy, nullptr, false), 11);
    TStepClock clock;
    const QByteArray xml = JUnitXml(tree, clock, "a.tvd");

    QXmlStreamReader reader(xml);
    int suites = 0, cases = 0, failures = 0, skipped = 0;
    QStringList suiteCounts;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QString name = reader.name().toString();
        if (name == QLatin1String("testsuite")) {
            ++suites;
            suiteCounts << reader.attributes().value("name").toString() + ":" +
                               reader.attributes().value("tests").toString() + "/" +
                               reader.attributes().value("failures").toString() + "/" +
                               reader.attributes().value("skipped").toString();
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
    EXPECT_EQ(suiteCounts, (QStringList{"1. Power <&> up:3/1/1", "2. lone:1/0/0"}));
}

TEST(ReportTest, TreeLinesInTreeOrder)
{
    TTestTree tree;
    TTestNode *tc = tree.AddNode(nullptr, "1. A", std::make_unique<TJob>(ecNormalCase, nullptr, false), 13);
    tree.AddNode(tc, "1.1. s", std::make_unique<TJob>(ecDummy, nullptr, false), 12);
    tree.AddNode(nullptr, "2. B", std::make_unique<TJob>(ecFinalCase, nullptr, false), 3);
    EXPECT_EQ(TreeLines(tree), (QStringList{"--- tree", "ok 1. A", "done* 1.1. s", "disabled 2. B"}));
}

} // namespace
