#include "RunResults.h"

#include "Command.h"
#include "Job.h"
#include "ProcessRunner.h"
#include "TestTree.h"

#include "foundation/LockedFile.h"
#include "foundation/Msg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

namespace {

// The image without its break-point mark: odd images are the plain states.
int BaseImageOf(int iStateIndex)
{
    return iStateIndex % 2 == 1 ? iStateIndex : iStateIndex - 1;
}

QString IsoTime(const QDateTime &aTime)
{
    const QDateTime local = aTime.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString Outcome(bool bPassed, bool bCancelled)
{
    if (bCancelled)
        return QStringLiteral("cancelled");
    return bPassed ? QStringLiteral("passed") : QStringLiteral("failed");
}

} // namespace

QString StateWord(int iStateIndex)
{
    static const char *const words[] = { "dummy", "disabled", "failed", "not-run", "running", "done", "ok" };
    if (iStateIndex < 1 || iStateIndex > 14)
        return QStringLiteral("unknown");
    const int base = BaseImageOf(iStateIndex);
    QString word = QString::fromLatin1(words[(base - 1) / 2]);
    if (iStateIndex != base)
        word += QLatin1Char('*');
    return word;
}

TRunRecorder::TRunRecorder(TProcessRunner *aRunner, QObject *aParent)
    : QObject(aParent)
    , FRunner(aRunner)
{
    OnWriteError = [](const QString &sError) { TMsg::Error(QStringLiteral("Results not written: %s"), { sError }); };
    connect(FRunner, &TProcessRunner::ProcessStarted, this, &TRunRecorder::Started);
    connect(FRunner, &TProcessRunner::ProcessFinished, this, &TRunRecorder::Finished);
    connect(FRunner->Tree(), &TTestTree::NodeChanged, this, &TRunRecorder::Observe);
    connect(FRunner->Tree(), &TTestTree::AboutToClear, this, [this] {
        FValues.clear();
        FMarks.Clear();
        FCurrentStep = nullptr;
    });
    TCommand::OnValueLogged = [this](const QString &sName, const QString &sValue) { ValueLogged(sName, sValue); };
}

TRunRecorder::~TRunRecorder()
{
    TCommand::OnValueLogged = nullptr;
}

void TRunRecorder::SetDefinition(const QString &sFileName, const QString &sLabel, const QString &sVersion)
{
    SetDefinitionFile(sFileName);
    SetFileInfo(sLabel, sVersion);
}

void TRunRecorder::SetFileInfo(const QString &sLabel, const QString &sVersion)
{
    FsLabel = sLabel;
    FsVersion = sVersion;
}

void TRunRecorder::Started()
{
    FValues.clear();
    FMarks.Clear();
    FCurrentStep = nullptr;
    FStart = QDateTime::currentDateTime();
    FStartClock = std::chrono::steady_clock::now();
    const QDateTime local = FStart.toLocalTime();
    FStartFixed = local.toOffsetFromUtc(local.offsetFromUtc());
    fbRunning = true;
}

std::int64_t TRunRecorder::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStartClock)
        .count();
}

// A step starts when it shows "running" and ends when it shows anything
// else; the step that shows "running" last owns the values logged meanwhile.
// A test case runs from its first "running" to its last change of image.
void TRunRecorder::Observe(TTestNode *aNode)
{
    if (!fbRunning)
        return;
    const std::int64_t now = ElapsedMs();
    TNodeMarks::TMark &record = FMarks.At(aNode);
    const bool running = BaseImageOf(aNode->StateIndex()) == siRunning;
    const bool isCase = aNode->HasChildren();
    if (running) {
        if (record.StartedMs < 0 || (!isCase && record.ElapsedMs >= 0)) {
            record.StartedMs = now;
            record.ElapsedMs = -1;
        }
        if (!isCase)
            FCurrentStep = aNode;
        return;
    }
    if (record.StartedMs >= 0 && (isCase || record.ElapsedMs < 0))
        record.ElapsedMs = std::int32_t(now - record.StartedMs);
    if (FCurrentStep == aNode)
        FCurrentStep = nullptr;
}

void TRunRecorder::ValueLogged(const QString &sName, const QString &sValue)
{
    if (fbRunning && FCurrentStep)
        FValues[FCurrentStep].emplace_back(sName, sValue);
}

TRunRecorder::TNodeSnapshot TRunRecorder::Snapshot(const TTestNode *aNode)
{
    const TJob *job = aNode->Job();
    const TCommand *command = job ? job->Cmd() : nullptr;
    if (command && BaseImageOf(aNode->StateIndex()) == siFailed)
        FSnapshotErrors.emplace(aNode, command->ErrorText());
    const TNodeMarks::TMark mark = FMarks.Of(aNode);
    const bool ran = mark.StartedMs >= 0;
    return { aNode, aNode->Text(), ran ? mark.StartedMs : -1, ran ? mark.ElapsedMs : -1, aNode->StateIndex(),
        aNode->Level(), aNode->Index() };
}

QJsonObject TRunRecorder::NodeObject(const TNodeSnapshot &aNode, const QString &sNumber) const
{
    QJsonObject node;
    node[QStringLiteral("number")] = sNumber;
    node[QStringLiteral("caption")] = TTestNode::LabelOf(aNode.Text);
    node[QStringLiteral("state")] = StateWord(aNode.State);
    const auto error = FSnapshotErrors.find(aNode.Key);
    node[QStringLiteral("error")] = error != FSnapshotErrors.end() ? error->second : QString();
    const bool ran = aNode.StartedMs >= 0;
    node[QStringLiteral("start")]
        = ran ? QJsonValue(FSnapshotStart.addMSecs(aNode.StartedMs).toString(Qt::ISODateWithMs)) : QJsonValue();
    node[QStringLiteral("duration")]
        = ran && aNode.ElapsedMs >= 0 ? QJsonValue(double(aNode.ElapsedMs) / 1000.0) : QJsonValue();
    QJsonArray values;
    if (const auto found = FSnapshotValues.find(aNode.Key); found != FSnapshotValues.end()) {
        for (const auto &[name, value] : found->second)
            values.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("value"), value } });
    }
    node[QStringLiteral("values")] = values;
    return node;
}

void TRunRecorder::Finished(bool bPassed, bool bCancelled)
{
    if (!fbRunning)
        return;
    fbRunning = false;
    const QDateTime end = QDateTime::currentDateTime();
    FSnapshot.clear();
    FSnapshotErrors.clear();
    FSnapshot.reserve(std::size_t(FRunner->Tree()->NodeCount()));
    FRunner->Tree()->ForEach([&](TTestNode *aNode) { FSnapshot.push_back(Snapshot(aNode)); });
    FSnapshotValues = std::move(FValues);
    FValues.clear();
    FSnapshotStart = FStartFixed;
    QJsonObject record;
    record[QStringLiteral("definition")] = FsDefinition;
    record[QStringLiteral("label")] = FsLabel;
    record[QStringLiteral("version")] = FsVersion;
    record[QStringLiteral("operator")] = FRunner->OperatorName();
    record[QStringLiteral("station")] = QSysInfo::machineHostName();
    record[QStringLiteral("start")] = IsoTime(FStart);
    record[QStringLiteral("duration")] = double(FStart.msecsTo(end)) / 1000.0;
    record[QStringLiteral("outcome")] = Outcome(bPassed, bCancelled);
    FLastRecord = record;
    fbSnapshotPending = true;
    if (!FsOutputFile.isEmpty())
        Write(RecordLine());
}

QJsonObject TRunRecorder::LastRecord() const
{
    if (fbSnapshotPending)
        MakeRecord();
    return FLastRecord;
}

// The node numbers ("2.3.1.") follow from each node's level and index in
// tree order.
void TRunRecorder::ForEachNodeObject(const std::function<void(const QJsonObject &)> &aVisit) const
{
    std::vector<int> path;
    for (const TNodeSnapshot &node : FSnapshot) {
        path.resize(std::size_t(node.Level));
        path.back() = node.Index + 1;
        QString number;
        for (const int index : path)
            number += QString::number(index) + QLatin1Char('.');
        aVisit(NodeObject(node, number));
    }
}

void TRunRecorder::MakeRecord() const
{
    fbSnapshotPending = false;
    QJsonArray nodes;
    ForEachNodeObject([&nodes](const QJsonObject &aNode) { nodes.append(aNode); });
    FLastRecord[QStringLiteral("nodes")] = nodes;
    FSnapshot = {};
    FSnapshotValues.clear();
    FSnapshotErrors.clear();
}

// The line QJsonDocument makes of the whole record, keys in its order, but
// with the nodes written one at a time from the run's snapshot: a document
// of a long run's every node would take many times the line's size.
QByteArray TRunRecorder::RecordLine() const
{
    const QString nodesKey = QStringLiteral("nodes");
    QJsonObject before;
    QJsonObject after;
    for (auto field = FLastRecord.begin(); field != FLastRecord.end(); ++field)
        (field.key() < nodesKey ? before : after).insert(field.key(), field.value());
    QByteArray line = QJsonDocument(before).toJson(QJsonDocument::Compact);
    line.chop(1); // the closing brace
    if (!before.isEmpty())
        line += ',';
    line += "\"nodes\":[";
    bool first = true;
    ForEachNodeObject([&](const QJsonObject &aNode) {
        if (!first)
            line += ',';
        first = false;
        line += QJsonDocument(aNode).toJson(QJsonDocument::Compact);
    });
    line += ']';
    if (!after.isEmpty()) {
        const QByteArray rest = QJsonDocument(after).toJson(QJsonDocument::Compact);
        line += ',';
        line += QByteArrayView(rest).sliced(1, rest.size() - 2);
    }
    line += "}\n";
    return line;
}

void TRunRecorder::Write(const QByteArray &aLine)
{
    if (FsOutputFile.isEmpty())
        return;
    try {
        AppendLocked(FsOutputFile, aLine);
    } catch (const Exception &e) {
        if (OnWriteError)
            OnWriteError(e.Message());
    }
}
