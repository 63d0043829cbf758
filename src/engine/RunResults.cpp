/*
 * Collects what happens during a run and turns it into a JSON record. The runner, the tree's node
 * changes and static hooks in the command and variable classes feed it, and values and
 * measurements are filed under the step that shows "running". Started clears the working data;
 * Finished moves it into the snapshot members, fills the summary, writes the file line and emits
 * Recorded. ForEachNode serves the nodes from the snapshot, or straight from the tree when no
 * record is kept. MakeRecord builds the nodes of the kept record and then empties the snapshot,
 * which is why those members are mutable.
 */
#include "RunResults.h"

#include "Command.h"
#include "Job.h"
#include "ProcessRunner.h"
#include "TestTree.h"

#include "foundation/LockedFile.h"
#include "foundation/Msg.h"
#include "foundation/Uuid7.h"
#include "variables/VariableManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

#include <algorithm>

namespace {

// The image without its break-point mark: odd images are the plain states.
int BaseImageOf(int iStateIndex)
{
    // Images come in pairs, plain and then marked: 5 and 6 both give 5. An index of 0 gives -1, so
    // StateWord checks the range first.
    return iStateIndex % 2 == 1 ? iStateIndex : iStateIndex - 1;
}

QString IsoTime(const QDateTime &aTime)
{
    const QDateTime local = aTime.toLocalTime();
    // Qt writes the offset, such as "+02:00", for a time with a fixed offset but not for a plain
    // local time.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString Outcome(bool bPassed, bool bCancelled)
{
    // Cancelled comes first, so a cancelled run is never reported as passed or failed.
    if (bCancelled)
        return QStringLiteral("cancelled");
    return bPassed ? QStringLiteral("passed") : QStringLiteral("failed");
}

QJsonValue OptionalNumber(const std::optional<double> &aValue)
{
    // A missing number becomes JSON null, so the key is still there for the reader.
    return aValue ? QJsonValue(*aValue) : QJsonValue();
}

QJsonObject MeasurementObject(const TMeasurement &aMeasurement)
{
    QJsonObject m;
    m[QStringLiteral("name")] = aMeasurement.Name;
    m[QStringLiteral("text")] = aMeasurement.Text;
    m[QStringLiteral("value")] = OptionalNumber(aMeasurement.Value);
    m[QStringLiteral("unit")] = aMeasurement.Unit;
    m[QStringLiteral("low")] = OptionalNumber(aMeasurement.Low);
    m[QStringLiteral("high")] = OptionalNumber(aMeasurement.High);
    m[QStringLiteral("comparison")] = aMeasurement.Comparison;
    m[QStringLiteral("verdict")] = aMeasurement.Passed ? QStringLiteral("passed") : QStringLiteral("failed");
    // For MATCH an empty expected text is a real expectation and is written; for other comparisons
    // empty means there is none.
    if (!aMeasurement.Expected.isEmpty() || aMeasurement.Comparison == QLatin1String("MATCH"))
        m[QStringLiteral("expected")] = aMeasurement.Expected;
    if (!aMeasurement.Expression.isEmpty()) {
        m[QStringLiteral("expression")] = aMeasurement.Expression;
        m[QStringLiteral("evaluated")] = aMeasurement.Evaluated;
    }
    return m;
}

// An empty list that lives as long as the program, so a recorded node's Values can point at it and
// need not be null.
const TLoggedValues &NoValues()
{
    static const TLoggedValues none;
    return none;
}

const std::vector<TMeasurement> &NoMeasurements()
{
    static const std::vector<TMeasurement> none;
    return none;
}

} // namespace

QString StateWord(int iStateIndex)
{
    // The order follows the plain images 1, 3, 5 and so on. Image 6 has base 5, index (5 - 1) / 2
    // = 2, and so gives "failed*".
    static const char *const words[] = { "dummy", "disabled", "failed", "not-run", "running", "done", "ok" };
    // Keeps the index inside the table: the highest image, 14, has base 13 and index 6, the last
    // word.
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
    // Nodes serve as keys here, and a later node could get the address of a deleted one. The
    // snapshot of an ended run can stay, as it holds copied texts and never follows its keys.
    connect(FRunner->Tree(), &TTestTree::AboutToClear, this, [this] {
        FValues.clear();
        FMeasurements.clear();
        FMarks.Clear();
        FCurrentStep = nullptr;
    });
    // The hooks are static and hold one callee each, so the recorder constructed last is the one
    // that hears them.
    TCommand::OnValueLogged = [this](const QString &sName, const QString &sValue) { ValueLogged(sName, sValue); };
    TCommand::OnMeasured = [this](TMeasurement &&aMeasurement) { Measured(std::move(aMeasurement)); };
    // An ID registered outside a run is ignored; within a run the last one wins.
    TCommand::OnUnitIdentified = [this](const QString &sId) {
        if (fbRunning)
            FsRegisteredId = sId;
    };
    TVariableManager::OnAssigned = [this](const QString &sName) { Assigned(sName); };
}

TRunRecorder::~TRunRecorder()
{
    // The hooks capture this object and must not outlive it.
    TCommand::OnValueLogged = nullptr;
    TCommand::OnMeasured = nullptr;
    TCommand::OnUnitIdentified = nullptr;
    TVariableManager::OnAssigned = nullptr;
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
    // Nothing of the run before may leak into this one: an old entry in FAssignedBy, for example,
    // would give a new measurement a stale name.
    FValues.clear();
    FMeasurements.clear();
    FAssignedBy.clear();
    FsRegisteredId.clear();
    FMarks.Clear();
    FCurrentStep = nullptr;
    FStart = QDateTime::currentDateTime();
    // The UUID is made from the same instant as the recorded start.
    FsRunUuid = NewUuid7(FStart.toMSecsSinceEpoch());
    // Node times are counted on this clock, so setting the system time during a run does not
    // distort them.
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
        // A step that runs again, as in a loop, starts its mark anew, while a test case keeps its
        // first start. With runs at 1000 to 1500 and 3000 to 3200 the step records start 3000 and
        // duration 200; its case, running from 900 and last changed at 3250, records 2350.
        if (record.StartedMs < 0 || (!isCase && record.ElapsedMs >= 0)) {
            record.StartedMs = now;
            record.ElapsedMs = -1;
        }
        // A test case never becomes the current step, so it does not take values away from the
        // step inside it.
        if (!isCase)
            FCurrentStep = aNode;
        return;
    }
    // A step's end is taken once, so a later change of image, such as a break-point mark, does not
    // stretch it. A node that never ran keeps -1. The 32-bit duration holds about 24 days.
    if (record.StartedMs >= 0 && (isCase || record.ElapsedMs < 0))
        record.ElapsedMs = std::int32_t(now - record.StartedMs);
    // From here until another step runs, logged values and measurements have no owner and are
    // dropped.
    if (FCurrentStep == aNode)
        FCurrentStep = nullptr;
}

void TRunRecorder::ValueLogged(const QString &sName, const QString &sValue)
{
    if (fbRunning && FCurrentStep)
        FValues[FCurrentStep].emplace_back(sName, sValue);
}

// Named as it is taken: the step's caption may change later in the run.
void TRunRecorder::Measured(TMeasurement &&aMeasurement)
{
    if (!fbRunning || !FCurrentStep)
        return;
    // The name is chosen in this order: for a variable, the value-log name of the step that last
    // assigned it, else the variable's own name; without a variable, the name the measurement
    // brought, else the step's caption.
    if (!aMeasurement.Variable.isEmpty()) {
        // Assigned stores its keys case-folded, so the lookup has to fold as well.
        const auto found = FAssignedBy.find(aMeasurement.Variable.toCaseFolded());
        aMeasurement.Name = found != FAssignedBy.end() ? found->second : aMeasurement.Variable;
    } else if (aMeasurement.Name.isEmpty()) {
        // A step captioned "Supply" with the qualifier "max" gives "Supply max".
        aMeasurement.Name = TTestNode::LabelOf(FCurrentStep->Text());
        if (!aMeasurement.Qualifier.isEmpty())
            aMeasurement.Name += QLatin1Char(' ') + aMeasurement.Qualifier;
    }
    TMeasurements &measurements = FMeasurements[FCurrentStep];
    measurements.push_back(std::move(aMeasurement));
    // The listener gets a reference into the vector, which the next measurement of this step may
    // move; a slot that keeps it must copy.
    emit MeasurementTaken(FCurrentStep, measurements.back());
}

// Most assignments come from steps without a value-log name, and most runs
// keep no such variable: those cost no lookup.
void TRunRecorder::Assigned(const QString &sVariable)
{
    if (!fbRunning)
        return;
    const TJob *job = FCurrentStep ? FCurrentStep->Job() : nullptr;
    const TCommand *command = job ? job->Cmd() : nullptr;
    // The map names the source of the variable's current value. An assignment from a step without
    // a value-log name therefore erases the older name, or a measurement would be credited to a
    // step whose value is gone.
    if (command && !command->fsLogValName.isEmpty())
        FAssignedBy[sVariable.toCaseFolded()] = command->fsLogValName;
    else if (!FAssignedBy.empty())
        FAssignedBy.erase(sVariable.toCaseFolded());
}

TRunRecorder::TNodeSnapshot TRunRecorder::Snapshot(const TTestNode *aNode) const
{
    const TJob *job = aNode->Job();
    const TCommand *command = job ? job->Cmd() : nullptr;
    // Error texts are kept in a separate map, under the node's address, and only for failed steps;
    // Visit finds them there by the snapshot's key.
    if (command && BaseImageOf(aNode->StateIndex()) == siFailed)
        FSnapshotErrors.emplace(aNode, command->ErrorText());
    const TNodeMarks::TMark mark = FMarks.Of(aNode);
    const bool ran = mark.StartedMs >= 0;
    return { aNode, aNode->Text(), ran ? mark.StartedMs : -1, ran ? mark.ElapsedMs : -1, aNode->StateIndex(),
        aNode->Level(), aNode->Index(), command != nullptr };
}

// Measurements only on the nodes that have them: a long run's line does not
// grow by an empty list per node.
QJsonObject TRunRecorder::NodeObject(const TRecordedNode &aNode) const
{
    QJsonObject node;
    node[QStringLiteral("number")] = aNode.Number;
    node[QStringLiteral("caption")] = aNode.Caption;
    node[QStringLiteral("state")] = aNode.State;
    node[QStringLiteral("error")] = aNode.Error;
    const bool ran = aNode.StartedMs >= 0;
    // The mark is an offset in milliseconds from the run's start; a node that did not run gets
    // null.
    node[QStringLiteral("start")]
        = ran ? QJsonValue(FSnapshotStart.addMSecs(aNode.StartedMs).toString(Qt::ISODateWithMs)) : QJsonValue();
    // In seconds: 1250 ms becomes 1.25. A node that started but has no end gets null.
    node[QStringLiteral("duration")]
        = ran && aNode.ElapsedMs >= 0 ? QJsonValue(double(aNode.ElapsedMs) / 1000.0) : QJsonValue();
    QJsonArray values;
    for (const auto &[name, value] : *aNode.Values)
        values.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("value"), value } });
    node[QStringLiteral("values")] = values;
    if (!aNode.Measurements->empty()) {
        QJsonArray measurements;
        for (const TMeasurement &measurement : *aNode.Measurements)
            measurements.append(MeasurementObject(measurement));
        node[QStringLiteral("measurements")] = measurements;
    }
    return node;
}

void TRunRecorder::Finished(bool bPassed, bool bCancelled)
{
    if (!fbRunning)
        return;
    // Cleared first, so that the hooks and node changes are ignored while the record is put
    // together.
    fbRunning = false;
    const QDateTime end = QDateTime::currentDateTime();
    FSnapshot.clear();
    FSnapshotErrors.clear();
    if (fbKeepLastRecord) {
        FSnapshot.reserve(std::size_t(FRunner->Tree()->NodeCount()));
        // Texts, states and times are copied now, so the record can still be made after the tree
        // is changed or cleared.
        FRunner->Tree()->ForEach([&](TTestNode *aNode) { FSnapshot.push_back(Snapshot(aNode)); });
    }
    // Must be set before RecordLine and Recorded, as it tells ForEachNode where the nodes come
    // from.
    fbReadTree = !fbKeepLastRecord;
    FSnapshotValues = std::move(FValues);
    // A moved-from map is valid but its content is unspecified, so it is cleared before it is used
    // again.
    FValues.clear();
    FSnapshotMeasurements = std::move(FMeasurements);
    FMeasurements.clear();
    FSnapshotStart = FStartFixed;
    FSummary = TRunSummary();
    FSummary.RunUuid = FsRunUuid;
    FSummary.Definition = FsDefinition;
    FSummary.Label = FsLabel;
    FSummary.Version = FsVersion;
    FSummary.DefinitionSha256 = FsDefinitionSha256;
    FSummary.Operator = FRunner->OperatorName();
    FSummary.Station = FsStation.isEmpty() ? QSysInfo::machineHostName() : FsStation;
    FSummary.Socket = FiSocket;
    FSummary.Serial = UnitSerial();
    FSummary.Start = FStartFixed;
    FSummary.Duration = double(FStart.msecsTo(end)) / 1000.0;
    FSummary.Outcome = Outcome(bPassed, bCancelled);
    // Holds the summary only at this point. RecordLine takes its fields from here, and MakeRecord
    // adds the nodes later.
    FLastRecord = SummaryObject();
    fbSnapshotPending = true;
    if (!FsOutputFile.isEmpty())
        Write(RecordLine());
    emit Recorded();
    // A kept record waits for LastRecord to ask for its nodes. Without one, the tree is read no
    // further from here on, and MakeRecord, finding an empty snapshot, writes an empty node list
    // and drops the values.
    if (!fbReadTree)
        return;
    fbReadTree = false;
    MakeRecord();
}

// The ID the run registered last, else the serial variable's value.
std::optional<QString> TRunRecorder::UnitSerial() const
{
    if (!FsRegisteredId.isEmpty())
        return FsRegisteredId;
    TVariableManager *vars = TVariableManager::Instance();
    // An undeclared variable or a blank value means no serial, which the record shows as null.
    if (FsSerialVariable.isEmpty() || !vars->Confirm(FsSerialVariable, ectIsDeclared))
        return std::nullopt;
    const QString value = vars->GetAsStr(FsSerialVariable).trimmed();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

QJsonObject TRunRecorder::SummaryObject() const
{
    QJsonObject record;
    record[QStringLiteral("schema_version")] = FSummary.SchemaVersion;
    record[QStringLiteral("run_uuid")] = FSummary.RunUuid;
    record[QStringLiteral("definition")] = FSummary.Definition;
    record[QStringLiteral("label")] = FSummary.Label;
    record[QStringLiteral("version")] = FSummary.Version;
    record[QStringLiteral("definition_sha256")] = FSummary.DefinitionSha256;
    record[QStringLiteral("operator")] = FSummary.Operator;
    record[QStringLiteral("station")] = FSummary.Station;
    record[QStringLiteral("socket")] = FSummary.Socket;
    record[QStringLiteral("serial")] = FSummary.Serial ? QJsonValue(*FSummary.Serial) : QJsonValue();
    record[QStringLiteral("start")] = IsoTime(FStart);
    record[QStringLiteral("duration")] = FSummary.Duration;
    record[QStringLiteral("outcome")] = FSummary.Outcome;
    return record;
}

QJsonObject TRunRecorder::LastRecord() const
{
    // The first call builds the nodes and empties the snapshot; later calls return the finished
    // object.
    if (fbSnapshotPending)
        MakeRecord();
    return FLastRecord;
}

// The node numbers ("2.3.1.") follow from each node's level and index in
// tree order.
void TRunRecorder::ForEachNode(const std::function<void(const TRecordedNode &)> &aVisit) const
{
    std::vector<int> path;
    // One node object and one path serve the whole walk, so a visitor must copy whatever it wants
    // to keep after its call.
    TRecordedNode node;
    const auto visit = [&](const TNodeSnapshot &aSnapshot) { Visit(aSnapshot, path, node, aVisit); };
    if (fbReadTree)
        FRunner->Tree()->ForEach([&](TTestNode *aNode) { visit(Snapshot(aNode)); });
    else
        std::for_each(FSnapshot.begin(), FSnapshot.end(), visit);
}

void TRunRecorder::Visit(const TNodeSnapshot &aSnapshot, std::vector<int> &aPath, TRecordedNode &aNode,
    const std::function<void(const TRecordedNode &)> &aVisit) const
{
    // The path holds one number per level, so Level must be at least 1. Going up a level cuts the
    // tail and keeps the parents: after "2.3.1." a node of level 2 with index 3 leaves 2 and 4,
    // hence "2.4.". This works only if the nodes come in tree order.
    aPath.resize(std::size_t(aSnapshot.Level));
    aPath.back() = aSnapshot.Index + 1;
    aNode.Number.clear();
    for (const int index : aPath)
        aNode.Number += QString::number(index) + QLatin1Char('.');
    aNode.Caption = TTestNode::LabelOf(aSnapshot.Text);
    aNode.Step = aSnapshot.Step;
    aNode.State = StateWord(aSnapshot.State);
    const auto error = FSnapshotErrors.find(aSnapshot.Key);
    aNode.Error = error != FSnapshotErrors.end() ? error->second : QString();
    aNode.StartedMs = aSnapshot.StartedMs;
    aNode.ElapsedMs = aSnapshot.ElapsedMs;
    const auto values = FSnapshotValues.find(aSnapshot.Key);
    // Points into the snapshot maps, which MakeRecord clears, so the pointer must not be held
    // beyond the visit.
    aNode.Values = values != FSnapshotValues.end() ? &values->second : &NoValues();
    const auto measurements = FSnapshotMeasurements.find(aSnapshot.Key);
    aNode.Measurements = measurements != FSnapshotMeasurements.end() ? &measurements->second : &NoMeasurements();
    aVisit(aNode);
}

void TRunRecorder::MakeRecord() const
{
    // From here on LastRecord returns the stored object; the snapshot can be used up only once.
    fbSnapshotPending = false;
    QJsonArray nodes;
    ForEachNode([&](const TRecordedNode &aNode) { nodes.append(NodeObject(aNode)); });
    FLastRecord[QStringLiteral("nodes")] = nodes;
    // ForEachNode finds no nodes after this, so a store has to read them before the kept record is
    // made.
    FSnapshot = {};
    FSnapshotValues.clear();
    FSnapshotMeasurements.clear();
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
    // QJsonObject keeps its keys sorted, so "label" goes before the nodes and "operator" after
    // them. FLastRecord must not hold "nodes" yet, or the key would be written twice; Finished
    // therefore calls this before MakeRecord.
    for (auto field = FLastRecord.begin(); field != FLastRecord.end(); ++field)
        (field.key() < nodesKey ? before : after).insert(field.key(), field.value());
    QByteArray line = QJsonDocument(before).toJson(QJsonDocument::Compact);
    // The object is left open so that the nodes and the remaining fields can follow inside it.
    line.chop(1); // the closing brace
    if (!before.isEmpty())
        line += ',';
    line += "\"nodes\":[";
    bool first = true;
    ForEachNode([&](const TRecordedNode &aNode) {
        if (!first)
            line += ',';
        first = false;
        line += QJsonDocument(NodeObject(aNode)).toJson(QJsonDocument::Compact);
    });
    line += ']';
    if (!after.isEmpty()) {
        const QByteArray rest = QJsonDocument(after).toJson(QJsonDocument::Compact);
        line += ',';
        // Takes the fields without their own braces: the first and the last byte are left out.
        line += QByteArrayView(rest).sliced(1, rest.size() - 2);
    }
    // The line break ends the entry, so the next run's record starts on a line of its own.
    line += "}\n";
    return line;
}

void TRunRecorder::Write(const QByteArray &aLine)
{
    if (FsOutputFile.isEmpty())
        return;
    try {
        // A failed write is reported and not passed on, so Finished still goes on to emit
        // Recorded.
        AppendLocked(FsOutputFile, aLine);
    } catch (const Exception &e) {
        if (OnWriteError)
            OnWriteError(e.Message());
    }
}
