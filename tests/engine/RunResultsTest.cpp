#include "RunnerFixture.h"

#include "engine/RunResults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject NodeByNumber(const QJsonObject &aRecord, const QString &sNumber)
{
    for (const QJsonValue &node : aRecord[QStringLiteral("nodes")].toArray())
        if (node[QStringLiteral("number")].toString() == sNumber)
            return node.toObject();
    return {};
}

class RunResultsTest : public RunnerTest
{
protected:
    void SetUp() override
    {
        RunnerTest::SetUp();
        ASSERT_TRUE(fDir.isValid());
        fRecorder = std::make_unique<TRunRecorder>(fRunner.get());
        fRecorder->SetDefinition(QStringLiteral("/station/board.tvd"), QStringLiteral("Board"), QStringLiteral("1.2"));
        fRecorder->OnWriteError = [this](const QString &sError) { fErrors << sError; };
        fRunner->SetOperatorName(QStringLiteral("QA"));
    }
    void TearDown() override
    {
        fRecorder.reset();
        RunnerTest::TearDown();
    }
    QString Results() const { return fDir.filePath(QStringLiteral("results.jsonl")); }
    QList<QByteArray> Lines() const { return TestSupport::ReadFile(Results()).split('\n'); }

    QTemporaryDir fDir;
    std::unique_ptr<TRunRecorder> fRecorder;
    QStringList fErrors;
};

} // namespace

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
    EXPECT_TRUE(NodeByNumber(record, "2.1.")["start"].isNull());
    EXPECT_TRUE(NodeByNumber(record, "2.1.")["duration"].isNull());
}

TEST_F(RunResultsTest, ValuesBelongToTheStepThatLoggedThem)
{
    TTestNode *a = Case("Measure");
    TTestNode *held = Build().Step(QStringLiteral("Run"), QStringLiteral("\"Supply\"§Supply;Hold"), a);
    Step("After", a);
    Ready();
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
    EXPECT_TRUE(NodeByNumber(record, "1.")["values"].toArray().isEmpty());
}

TEST_F(RunResultsTest, EveryRunAppendsOneLineAndATornRecordIsLeftOnItsOwnLine)
{
    Step("Only", Case("A"));
    Ready();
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
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));

    const QList<QByteArray> lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject record = fRecorder->LastRecord();
    ASSERT_EQ(record["nodes"].toArray().size(), 5);
    EXPECT_EQ(NodeByNumber(record, "1.1.")["values"].toArray().size(), 2);
    EXPECT_EQ(lines[0], QJsonDocument(record).toJson(QJsonDocument::Compact));
}

TEST_F(RunResultsTest, AFileThatCannotBeWrittenIsReportedAndTheRunEnds)
{
    Step("Only", Case("A"));
    Ready();
    fRecorder->SetOutputFile(fDir.filePath(QStringLiteral("missing/results.jsonl")));
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].startsWith(QStringLiteral("Cannot open file \""))) << fErrors[0].toStdString();
    EXPECT_EQ(fRecorder->LastRecord()["outcome"].toString(), "passed");
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

TEST(StateWordTest, WordsForEveryImage)
{
    const QStringList words { "dummy", "dummy*", "disabled", "disabled*", "failed", "failed*", "not-run", "not-run*",
        "running", "running*", "done", "done*", "ok", "ok*" };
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
    EXPECT_EQ(fRecorder->LastRecord(), record);
}
