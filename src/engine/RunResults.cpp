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
        FNodes.clear();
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
    FNodes.clear();
    FCurrentStep = nullptr;
    FStart = QDateTime::currentDateTime();
    fbRunning = true;
}

// A step starts when it shows "running" and ends when it shows anything
// else; the step that shows "running" last owns the values logged meanwhile.
// A test case runs from its first "running" to its last change of image.
void TRunRecorder::Observe(TTestNode *aNode)
{
    if (!fbRunning)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    TNodeRecord &record = FNodes[aNode];
    const bool running = BaseImageOf(aNode->StateIndex()) == siRunning;
    const bool isCase = aNode->HasChildren();
    if (running) {
        if (!record.Start.isValid() || (!isCase && record.iMSecs >= 0)) {
            record.Start = now;
            record.iMSecs = -1;
        }
        if (!isCase)
            FCurrentStep = aNode;
        return;
    }
    if (record.Start.isValid() && (isCase || record.iMSecs < 0))
        record.iMSecs = record.Start.msecsTo(now);
    if (FCurrentStep == aNode)
        FCurrentStep = nullptr;
}

void TRunRecorder::ValueLogged(const QString &sName, const QString &sValue)
{
    if (fbRunning && FCurrentStep)
        FNodes[FCurrentStep].Values.emplace_back(sName, sValue);
}

QJsonObject TRunRecorder::NodeObject(const TTestNode *aNode) const
{
    QJsonObject node;
    node[QStringLiteral("number")] = TTestTree::NodeNumber(aNode);
    node[QStringLiteral("caption")] = aNode->Label();
    node[QStringLiteral("state")] = StateWord(aNode->StateIndex());
    const TJob *job = aNode->Job();
    const TCommand *command = job ? job->Cmd() : nullptr;
    const int base = BaseImageOf(aNode->StateIndex());
    node[QStringLiteral("error")] = command && base == siFailed ? command->ErrorText() : QString();
    const auto found = FNodes.find(aNode);
    const bool ran = found != FNodes.end() && found->second.Start.isValid();
    node[QStringLiteral("start")] = ran ? QJsonValue(IsoTime(found->second.Start)) : QJsonValue();
    node[QStringLiteral("duration")]
        = ran && found->second.iMSecs >= 0 ? QJsonValue(double(found->second.iMSecs) / 1000.0) : QJsonValue();
    QJsonArray values;
    if (found != FNodes.end()) {
        for (const auto &[name, value] : found->second.Values)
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
    QJsonArray nodes;
    FRunner->Tree()->ForEach([&](TTestNode *aNode) { nodes.append(NodeObject(aNode)); });
    QJsonObject record;
    record[QStringLiteral("definition")] = FsDefinition;
    record[QStringLiteral("label")] = FsLabel;
    record[QStringLiteral("version")] = FsVersion;
    record[QStringLiteral("operator")] = FRunner->OperatorName();
    record[QStringLiteral("station")] = QSysInfo::machineHostName();
    record[QStringLiteral("start")] = IsoTime(FStart);
    record[QStringLiteral("duration")] = double(FStart.msecsTo(end)) / 1000.0;
    record[QStringLiteral("outcome")] = Outcome(bPassed, bCancelled);
    record[QStringLiteral("nodes")] = nodes;
    FLastRecord = record;
    Write(record);
}

void TRunRecorder::Write(const QJsonObject &aRecord)
{
    if (FsOutputFile.isEmpty())
        return;
    QByteArray line = QJsonDocument(aRecord).toJson(QJsonDocument::Compact);
    line += '\n';
    try {
        AppendLocked(FsOutputFile, line);
    } catch (const Exception &e) {
        if (OnWriteError)
            OnWriteError(e.Message());
    }
}
