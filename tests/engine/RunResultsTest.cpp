/*
 * Checks the record a recorder makes of each run through the ways it can be read: the JSON object,
 * the line appended to a results file, the node-by-node view and the summary. The tests build a
 * small tree, run it on the test device and, where values or measurements matter, hand them in
 * while a step is still running. Held steps are ended with Stop, so their runs count as cancelled
 * although the step itself is recorded as failed. Settings of the recorder are made before the
 * start, and the results are read once the final dialog has come or from within the Recorded
 * signal.
 */
#include "RunnerFixture.h"

#include "engine/RunResults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

// Numbers are matched whole, with their closing dot, as in "1.1.". An unknown number gives an
// empty object, whose fields read as undefined and not as null, so a check with isNull also proves
// that the node and the field exist.
QJsonObject NodeByNumber(const QJsonObject &aRecord, const QString &sNumber)
{
    for (const QJsonValue &node : aRecord[QStringLiteral("nodes")].toArray())
        if (node[QStringLiteral("number")].toString() == sNumber)
            return node.toObject();
    return {};
}

// Puts a recorder on the fixture's runner, with a temporary directory for its file and a list of
// the write errors it reports. No output file is set here; tests that need one choose it
// themselves.
class RunResultsTest : public RunnerTest
{
protected:
    void SetUp() override
    {
        RunnerTest::SetUp();
        // A fatal failure here leaves SetUp and the test body is skipped, but TearDown still runs;
        // its reset of an empty fRecorder does no harm.
        ASSERT_TRUE(fDir.isValid());
        fRecorder = std::make_unique<TRunRecorder>(fRunner.get());
        fRecorder->SetDefinition(QStringLiteral("/station/board.tvd"), QStringLiteral("Board"), QStringLiteral("1.2"));
        fRecorder->OnWriteError = [this](const QString &sError) { fErrors << sError; };
        fRunner->SetOperatorName(QStringLiteral("QA"));
    }
    void TearDown() override
    {
        // The recorder holds a pointer to the runner and a callback that writes to fErrors.
        // fErrors is declared after fRecorder and would be destroyed before it, so the recorder is
        // dropped here while both still exist.
        fRecorder.reset();
        RunnerTest::TearDown();
    }
    QString Results() const { return fDir.filePath(QStringLiteral("results.jsonl")); }
    // A file that ends with a line break gives one empty entry at the end: two records make three
    // entries.
    QList<QByteArray> Lines() const { return TestSupport::ReadFile(Results()).split('\n'); }

    QTemporaryDir fDir;
    std::unique_ptr<TRunRecorder> fRecorder;
    QStringList fErrors;
};

} // namespace

// The second step fails, which leaves a tree with steps that passed, failed and never ran, so each
// form of a node's fields can be checked in one record.
TEST_F(RunResultsTest, FailedRunRecordsEveryNodeInTreeOrder)
{
    TTestNode *a = Case("Power");
    Step("Supply", a);
    Step("Current", a, "Failed", 0, "Current 0.3 A too high");
    Step("Firmware", Case("Program"));
    Ready();
    ASSERT_TRUE(RunToEnd());

    const QJsonObject record = fRecorder->LastRecord();
    EXPECT_EQ(record["definition"].toString(), "/station/board.tvd");
    EXPECT_EQ(record["label"].toString(), "Board");
    EXPECT_EQ(record["version"].toString(), "1.2");
    EXPECT_EQ(record["operator"].toString(), "QA");
    EXPECT_EQ(record["outcome"].toString(), "failed");
    EXPECT_TRUE(QDateTime::fromString(record["start"].toString(), Qt::ISODateWithMs).isValid());
    QStringList order;
    for (const QJsonValue &node : record["nodes"].toArray())
        order << node["number"].toString() + QLatin1Char(' ') + node["state"].toString();
    // End on failure is on: the second case never runs.
    EXPECT_EQ(order, Steps({ "1. failed", "1.1. ok", "1.2. failed", "2. not-run", "2.1. not-run" }));
    EXPECT_EQ(NodeByNumber(record, "1.2.")["error"].toString(), "Current 0.3 A too high");
    EXPECT_EQ(NodeByNumber(record, "1.1.")["error"].toString(), "");
    EXPECT_EQ(NodeByNumber(record, "1.1.")["caption"].toString(), "Supply");
    EXPECT_TRUE(NodeByNumber(record, "1.1.")["start"].isString());
    EXPECT_GE(NodeByNumber(record, "1.1.")["duration"].toDouble(-1), 0.0);
    // Nodes that never ran keep their place in the record, with null for start and duration.
    EXPECT_TRUE(NodeByNumber(record, "2.1.")["start"].isNull());
    EXPECT_TRUE(NodeByNumber(record, "2.1.")["duration"].isNull());
}

TEST_F(RunResultsTest, ValuesBelongToTheStepThatLoggedThem)
{
    TTestNode *a = Case("Measure");
    // The quoted text is the caption, the name after § is the one values are logged under, and
    // Hold keeps the step running until Stop.
    TTestNode *held = Build().Step(QStringLiteral("Run"), QStringLiteral("\"Supply\"§Supply;Hold"), a);
    Step("After", a);
    Ready();
    // Logged before the start, this value belongs to no run; the single entry expected below shows
    // that it was left out.
    Cmd(held)->LogValue(QStringLiteral("before the run"));
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    Cmd(held)->LogValue(QStringLiteral("4.93"));
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));

    const QJsonObject record = fRecorder->LastRecord();
    EXPECT_EQ(record["outcome"].toString(), "cancelled");
    const QJsonArray values = NodeByNumber(record, "1.1.")["values"].toArray();
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0]["name"].toString(), "Supply");
    EXPECT_EQ(values[0]["value"].toString(), "4.93");
    // The value stays with the step and is not repeated at its case.
    EXPECT_TRUE(NodeByNumber(record, "1.")["values"].toArray().isEmpty());
}

TEST_F(RunResultsTest, EveryRunAppendsOneLineAndATornRecordIsLeftOnItsOwnLine)
{
    Step("Only", Case("A"));
    Ready();
    // The torn piece has no line break at its end, so the recorder has to add one before its first
    // record. Expected are the piece, two records and the empty rest after the last break, four
    // entries in all.
    ASSERT_TRUE(TestSupport::WriteFile(Results(), "{\"torn\":"));
    fRecorder->SetOutputFile(Results());
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(RunToEnd());

    const QList<QByteArray> lines = Lines();
    ASSERT_EQ(lines.size(), 4) << TestSupport::ReadFile(Results()).constData();
    EXPECT_EQ(lines[0], "{\"torn\":");
    for (int i : { 1, 2 }) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i], &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << lines[i].constData();
        EXPECT_EQ(doc["outcome"].toString(), "passed");
    }
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_TRUE(fErrors.isEmpty());
}

// The file gets the line the whole record makes as one document, byte for
// byte, though its nodes are written one at a time.
TEST_F(RunResultsTest, TheWrittenLineIsTheRecordAsOneDocument)
{
    // Quotes, a tab and the two-byte µ are there because they need escaping or encoding, where
    // text put together piece by piece could differ from the whole document.
    TTestNode *a = Case("Measure \"µA\"");
    TTestNode *held = Build().Step(QStringLiteral("Run"), QStringLiteral("\"Supply\"§Supply;Hold"), a);
    Step("Current \"0.3 A\"\t", a);
    Step("Firmware", Case("Program"));
    Ready();
    fRecorder->SetOutputFile(Results());
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    Cmd(held)->LogValue(QStringLiteral("4.93 µA"));
    Cmd(held)->LogValue(QStringLiteral("4.95"));
    // Stopping at the first step leaves the others not run, so nodes with null fields are compared
    // as well as one with two values.
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));

    const QList<QByteArray> lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject record = fRecorder->LastRecord();
    // Two cases and three steps. The count guards the comparison below, which two equally
    // incomplete records would also pass.
    ASSERT_EQ(record["nodes"].toArray().size(), 5);
    EXPECT_EQ(NodeByNumber(record, "1.1.")["values"].toArray().size(), 2);
    EXPECT_EQ(lines[0], QJsonDocument(record).toJson(QJsonDocument::Compact));
}

TEST_F(RunResultsTest, AFileThatCannotBeWrittenIsReportedAndTheRunEnds)
{
    Step("Only", Case("A"));
    Ready();
    // The directory "missing" is not created, so opening the file fails.
    fRecorder->SetOutputFile(fDir.filePath(QStringLiteral("missing/results.jsonl")));
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].startsWith(QStringLiteral("Cannot open file \""))) << fErrors[0].toStdString();
    // The write error goes to OnWriteError alone: the outcome stays passed and the runner is ready
    // for the next run.
    EXPECT_EQ(fRecorder->LastRecord()["outcome"].toString(), "passed");
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

TEST(StateWordTest, WordsForEveryImage)
{
    const QStringList words { "dummy", "dummy*", "disabled", "disabled*", "failed", "failed*", "not-run", "not-run*",
        "running", "running*", "done", "done*", "ok", "ok*" };
    // Images count from 1 and the list from 0. They come in pairs, the odd one plain and the even
    // one with a star: 5 is "failed" and 6 is "failed*". The numbers just outside, 0 and 15, must
    // give "unknown".
    for (int i = 1; i <= 14; ++i)
        EXPECT_EQ(StateWord(i), words[i - 1]) << i;
    EXPECT_EQ(StateWord(0), "unknown");
    EXPECT_EQ(StateWord(15), "unknown");
}

// Asked for only later, the record still tells the run that ended: the reset
// and the cleared tree that came after it change nothing in it.
TEST_F(RunResultsTest, ARecordAskedForLaterDescribesTheRunThatEnded)
{
    TTestNode *a = Case("Power");
    Step("Supply", a);
    Step("Current", a, "Failed", 0, "Current 0.3 A too high");
    Ready();
    ASSERT_TRUE(RunToEnd());
    // The record is first asked for after both calls, when the tree's nodes are no longer there to
    // read from. What it needs must have been taken over when the run ended.
    fRunner->Reset();
    fRunner->ClearTree();

    const QJsonObject record = fRecorder->LastRecord();
    EXPECT_EQ(record["outcome"].toString(), "failed");
    QStringList order;
    for (const QJsonValue &node : record["nodes"].toArray())
        order << node["number"].toString() + QLatin1Char(' ') + node["caption"].toString() + QLatin1Char(' ')
                + node["state"].toString();
    EXPECT_EQ(order, Steps({ "1. Power failed", "1.1. Supply ok", "1.2. Current failed" }));
    EXPECT_EQ(NodeByNumber(record, "1.2.")["error"].toString(), "Current 0.3 A too high");
    EXPECT_GE(NodeByNumber(record, "1.1.")["duration"].toDouble(-1), 0.0);
    // Asking again must give an equal record, its run_uuid included.
    EXPECT_EQ(fRecorder->LastRecord(), record);
}

// The run's identity: who ran what where, for which unit.
TEST_F(RunResultsTest, ARunCarriesTheStationTheSocketTheUnitAndTheDefinitionsDigest)
{
    fRecorder->SetStation(QStringLiteral("EOL-3"));
    fRecorder->SetSocket(2);
    // Written in lower case here and as "SerialNo" where the value is set: the lookup must not
    // depend on case.
    fRecorder->SetSerialVariable(QStringLiteral("serialno"));
    // Repeating "ab" 32 times gives 64 characters, the length of a SHA-256 digest in hex.
    fRecorder->SetDefinitionSha256(QStringLiteral("ab").repeated(32));
    // The 200 ms keep the step running long enough for the test to set the serial.
    Step("Only", Case("A"), "Ok", 200);
    Ready();
    // A start resets the variables: the serial is set while the run goes.
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    // The blanks around the value are part of the check: the record must hold it trimmed.
    TVariableManager::Instance()->SetValue(QStringLiteral("SerialNo"), QStringLiteral(" SN-0042 "));
    ASSERT_TRUE(WaitForFinal(1));
    const QJsonObject first = fRecorder->LastRecord();
    EXPECT_EQ(first["schema_version"].toInt(), 2);
    EXPECT_EQ(first["station"].toString(), "EOL-3");
    EXPECT_EQ(first["socket"].toInt(), 2);
    EXPECT_EQ(first["serial"].toString(), "SN-0042");
    EXPECT_EQ(first["definition_sha256"].toString(), QStringLiteral("ab").repeated(32));
    const QString uuid = first["run_uuid"].toString();
    // 36 characters are 32 hex digits and four hyphens, without braces. Index 14 follows 8 digits,
    // a hyphen, 4 digits and a hyphen, and holds the UUID's version, here 7.
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid[14], QLatin1Char('7'));
    EXPECT_EQ(fRecorder->Summary().RunUuid, uuid);

    ASSERT_TRUE(RunToEnd());
    EXPECT_NE(fRecorder->LastRecord()["run_uuid"].toString(), uuid);
}

// The variable named is never set, so the serial must come out as null in the record and as no
// value in the summary, not as an empty text.
TEST_F(RunResultsTest, WithoutSettingsTheStationIsTheHostAndTheSerialNull)
{
    fRecorder->SetSerialVariable(QStringLiteral("NotDeclared"));
    Step("Only", Case("A"));
    Ready();
    ASSERT_TRUE(RunToEnd());
    const QJsonObject record = fRecorder->LastRecord();
    EXPECT_EQ(record["station"].toString(), QSysInfo::machineHostName());
    // The default of -1 shows that the 0 is really in the record.
    EXPECT_EQ(record["socket"].toInt(-1), 0);
    EXPECT_TRUE(record["serial"].isNull());
    EXPECT_FALSE(fRecorder->Summary().Serial.has_value());
}

// The ID registered during the run names the unit, whatever the serial
// variable holds; it is forgotten with the next run.
TEST_F(RunResultsTest, TheRegisteredIdIsTheSerial)
{
    fRecorder->SetSerialVariable(QStringLiteral("SerialNo"));
    TCommand::UnitIdentified(QStringLiteral("before the run"));
    Build().Step(QStringLiteral("Run"), QStringLiteral("\"Register\";Hold"), Case("A"));
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    // The variable gets a value too, so that the test shows which of the two wins. Of the two IDs
    // registered after it, the later one, 1002, is kept.
    TVariableManager::Instance()->SetValue(QStringLiteral("SerialNo"), QStringLiteral("from-variable"));
    TCommand::UnitIdentified(QStringLiteral("1001"));
    TCommand::UnitIdentified(QStringLiteral("1002"));
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_EQ(fRecorder->LastRecord()["serial"].toString(), "1002");

    fRunner->Reset();
    // Both lists still hold the first run's entries. Left as they are, WaitForExecuted(1) and
    // WaitForFinal(1) would be satisfied at once and the test would not wait for the second run.
    fOperator.fFinalDialogs.clear();
    TTestDevice::Executed.clear();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    TVariableManager::Instance()->SetValue(QStringLiteral("SerialNo"), QStringLiteral("from-variable"));
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));
    // No ID is registered in this run, so the serial comes from the variable again; 1002 here
    // would mean that the old ID had survived.
    EXPECT_EQ(fRecorder->LastRecord()["serial"].toString(), "from-variable");
}

// Each measurement goes to the step that runs; without a name it takes the
// caption (and its qualifier), and a variable's value is named by the
// value-log name of the step that last assigned it.
TEST_F(RunResultsTest, MeasurementsBelongToTheRunningStepAndAreNamedThere)
{
    TVariableManager *vars = TVariableManager::Instance();
    TTestNode *a = Case("Measure");
    // Each step runs for 300 ms, the time in which the test assigns variables and hands in
    // measurements on its behalf. Only the first step has a value-log name.
    Build().Step(QStringLiteral("Run"), QStringLiteral("\"Read supply\"§SupplyLog;Ok;300"), a);
    Build().Step(QStringLiteral("Run"), QStringLiteral("\"Check\";Ok;300"), a);
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    vars->SetValue(QStringLiteral("Supply"), 4.93);
    vars->SetValue(QStringLiteral("Current"), 0.1);
    TMeasurement reading = TMeasurement::Range(QStringLiteral("4.93"), 4.93, 4.75, 5.25, true);
    TCommand::OnMeasured(std::move(reading.WithName(QStringLiteral("SupplyLog"))));
    ASSERT_TRUE(WaitForExecuted(2));
    // Current was assigned in the first step as well; this second assignment makes the running
    // step, which has no value-log name, the last to set it.
    vars->SetValue(QStringLiteral("Current"), 0.2);
    // SUPPLY was last assigned by the first step and so becomes SupplyLog, found whatever the
    // case. Current was last assigned by a step without such a name and keeps its own, as does
    // Other, which no step assigned.
    for (const char *variable : { "SUPPLY", "Current", "Other" }) {
        TMeasurement m;
        m.Variable = QString::fromLatin1(variable);
        m.Comparison = QStringLiteral("LT");
        TCommand::OnMeasured(std::move(m));
    }
    // With neither name nor variable, the caption "Check" is used, followed by the qualifier:
    // "Check AVG1".
    TMeasurement level = TMeasurement::AtMost(QStringLiteral("7"), 7, 5, false);
    TCommand::OnMeasured(std::move(level.WithQualifier(QStringLiteral("AVG1"))));
    ASSERT_TRUE(WaitForFinal(1));

    const QJsonObject record = fRecorder->LastRecord();
    // A node without measurements has no such field at all, not an empty array.
    EXPECT_FALSE(NodeByNumber(record, "1.").contains("measurements"));
    const QJsonArray first = NodeByNumber(record, "1.1.")["measurements"].toArray();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0]["name"].toString(), "SupplyLog");
    EXPECT_EQ(first[0]["value"].toDouble(), 4.93);
    EXPECT_EQ(first[0]["low"].toDouble(), 4.75);
    EXPECT_EQ(first[0]["high"].toDouble(), 5.25);
    EXPECT_EQ(first[0]["comparison"].toString(), "LE..LE");
    EXPECT_EQ(first[0]["verdict"].toString(), "passed");
    QStringList names;
    for (const QJsonValue &m : NodeByNumber(record, "1.2.")["measurements"].toArray())
        names << m["name"].toString() + QLatin1Char(':') + m["verdict"].toString();
    EXPECT_EQ(names, Steps({ "SupplyLog:failed", "Current:failed", "Other:failed", "Check AVG1:failed" }));
    const QJsonObject avg = NodeByNumber(record, "1.2.")["measurements"].toArray()[3].toObject();
    // AtMost sets an upper limit only; the missing lower one is written as null and not left out.
    EXPECT_TRUE(avg["low"].isNull());
    EXPECT_EQ(avg["high"].toDouble(), 5.0);
}

// The store reads the same run through the record's own view.
TEST_F(RunResultsTest, TheRecordsViewGivesEveryNodeWithItsKindAndMeasurements)
{
    TTestNode *held = Build().Step(QStringLiteral("Run"), QStringLiteral("\"Supply\"§Supply;Hold"), Case("Power"));
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    Cmd(held)->LogValue(QStringLiteral("4.93"));
    TCommand::OnMeasured(TMeasurement::Match(QStringLiteral("OK"), QStringLiteral("O*"), true));
    int recorded = 0;
    // The view is read inside the signal, as a store would do it. The counter proves that the
    // handler ran exactly once; without it the checks inside could be skipped unnoticed.
    QObject::connect(fRecorder.get(), &TRunRecorder::Recorded, [&] {
        ++recorded;
        QStringList nodes;
        fRecorder->ForEachNode([&](const TRecordedNode &aNode) {
            nodes << aNode.Number + (aNode.Step ? " step " : " case ") + aNode.State + " "
                    + QString::number(aNode.Values->size()) + " " + QString::number(aNode.Measurements->size());
        });
        // The two numbers count values and measurements: one of each for the step, none for the
        // case. Both nodes are failed while the run's outcome is cancelled.
        EXPECT_EQ(nodes, Steps({ "1. case failed 0 0", "1.1. step failed 1 1" }));
        EXPECT_EQ(fRecorder->Summary().Outcome, "cancelled");
    });
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_EQ(recorded, 1);
}

// Kept by nobody, the record is read from the tree as the run ends: the file
// and the store get every node, and nothing of them stays behind.
TEST_F(RunResultsTest, ARecordNotKeptIsReadFromTheTreeAsTheRunEnds)
{
    // Must be set before the run, as it decides whether the nodes are kept when the run ends.
    fRecorder->SetKeepLastRecord(false);
    TTestNode *a = Case("Power");
    Step("Supply", a);
    Step("Current", a, "Failed", 0, "Current 0.3 A too high");
    Ready();
    fRecorder->SetOutputFile(Results());
    QStringList seen;
    // With nothing kept, the handler is the place to read the nodes; the same call after the run
    // finds none, as the end of this test shows.
    QObject::connect(fRecorder.get(), &TRunRecorder::Recorded,
        [&] { fRecorder->ForEachNode([&](const TRecordedNode &aNode) { seen << aNode.Number + " " + aNode.Error; }); });
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(seen, Steps({ "1. ", "1.1. ", "1.2. Current 0.3 A too high" }));
    const QJsonDocument line = QJsonDocument::fromJson(Lines()[0]);
    ASSERT_EQ(line["nodes"].toArray().size(), 3);
    EXPECT_EQ(line["nodes"].toArray()[2].toObject()["error"].toString(), "Current 0.3 A too high");
    // Only the nodes are gone. The fields of the run itself, such as the outcome, can still be
    // read.
    EXPECT_TRUE(fRecorder->LastRecord()["nodes"].toArray().isEmpty());
    EXPECT_EQ(fRecorder->LastRecord()["outcome"].toString(), "failed");
    // Emptied first, so that the list shows what this later call alone delivers.
    seen.clear();
    fRecorder->ForEachNode([&](const TRecordedNode &aNode) { seen << aNode.Number; });
    EXPECT_TRUE(seen.isEmpty());
}
