/*
 * Makes up a complete run record in memory, so that a store can be fed without an engine. The
 * constructor fills the summary, one logged value and one list of measurements; ForEachNode then
 * forms the nodes on the fly, and every step points to those same lists. Changes through
 * Summary(), Fail or FailAfter belong before the record is stored. SyntheticJsonLine walks the
 * same nodes to form a JSON line, and its walk counts as a pass as well.
 */
#pragma once

// A run record made up for the store's tests, child writers and benchmark:
// one case with iSteps steps, each with iMeasurements measurements and one
// logged value. FailAfter makes ForEachNode raise after that many nodes of
// its second pass (the one that writes the nodes): a record that breaks
// half-way through its store.

#include "engine/RunResults.h"
#include "foundation/Msg.h"
#include "foundation/Uuid7.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

class TSyntheticRun : public TRunRecord
{
public:
    TSyntheticRun(int iSteps, int iMeasurements, const std::optional<QString> &aSerial = std::nullopt)
    {
        // New for each object, so runs stay distinct although nearly all other fields are the
        // same.
        FSummary.RunUuid = NewUuid7();
        FSummary.Definition = QStringLiteral("/station/board.tvd");
        FSummary.Label = QStringLiteral("Board");
        FSummary.Version = QStringLiteral("1.2");
        // 64 hex digits, the length of a SHA-256. Being fixed, it lets all synthetic runs share
        // one definition.
        FSummary.DefinitionSha256 = QStringLiteral("0f").repeated(32);
        FSummary.Operator = QStringLiteral("QA");
        FSummary.Station = QStringLiteral("EOL-1");
        FSummary.Serial = aSerial;
        const QDateTime now = QDateTime::currentDateTime();
        // A fixed offset makes the ISO text end in one, such as +02:00; a plain local time would
        // be written without it.
        FSummary.Start = now.toOffsetFromUtc(now.offsetFromUtc());
        FSummary.Duration = 1.5;
        FSummary.Outcome = QStringLiteral("passed");
        FValues = { { QStringLiteral("Supply"), QStringLiteral("4.93") } };
        // Only M0 is in range: 4.93 lies within 4.75 to 5.25, while M1 is 5.93, M2 6.93 and so on,
        // all marked failed. The run's outcome stays "passed" regardless.
        for (int m = 0; m < iMeasurements; ++m)
            FMeasurements.push_back(TMeasurement::Range(QStringLiteral("4.93"), 4.93 + m, 4.75, 5.25, m == 0)
                                        .WithName(QStringLiteral("M%1").arg(m)));
        FiSteps = iSteps;
    }

    TRunSummary &Summary() { return FSummary; }
    const TRunSummary &Summary() const override { return FSummary; }
    // One node object is reused for all visits, so a visitor must copy what it wants to keep.
    void ForEachNode(const std::function<void(const TRecordedNode &)> &aVisit) const override
    {
        // Counts over the object's whole life and is never reset; mutable because the walk is
        // const.
        ++FiPasses;
        TRecordedNode node;
        node.Values = &FValues;
        // An empty list, not null, because visitors dereference the pointer without asking.
        node.Measurements = &FNone;
        node.Number = QStringLiteral("1.");
        node.Caption = QStringLiteral("Measure");
        node.State = FailedStep >= 0 ? QStringLiteral("failed") : QStringLiteral("ok");
        node.StartedMs = 0;
        node.ElapsedMs = 1500;
        aVisit(node);
        for (int i = 0; i < FiSteps; ++i) {
            // i is the number of steps already visited, and the case comes on top: with FailAfter
            // 3 the visitor has seen four nodes. A value not below the number of steps never
            // raises.
            if (FiPasses == 2 && FailAfter >= 0 && i >= FailAfter)
                throw Exception(QStringLiteral("the record broke off"));
            node.Number = QStringLiteral("1.%1.").arg(i + 1);
            node.Caption = QStringLiteral("Step %1").arg(i + 1);
            node.Step = true;
            node.State = i == FailedStep ? QStringLiteral("failed") : QStringLiteral("ok");
            node.Error = i == FailedStep ? QStringLiteral("4.1 <= 5.0 <= 4.9") : QString();
            // Steps follow each other without a gap: step 3 starts at 20 ms and ends at 30.
            node.StartedMs = i * 10;
            node.ElapsedMs = 10;
            node.Measurements = &FMeasurements;
            aVisit(node);
        }
    }

    // A failed run: step iStep failed, and so did the run.
    void Fail(int iStep)
    {
        FailedStep = iStep;
        FSummary.Outcome = QStringLiteral("failed");
    }

    // -1 switches it off, as it does for FailedStep.
    int FailAfter = -1;
    int FailedStep = -1;

private:
    TRunSummary FSummary;
    TLoggedValues FValues;
    std::vector<TMeasurement> FMeasurements;
    std::vector<TMeasurement> FNone;
    int FiSteps = 0;
    mutable int FiPasses = 0;
};

// The run's line as the recorder writes it: the same fields, the same size.
inline QByteArray SyntheticJsonLine(const TSyntheticRun &aRun)
{
    const TRunSummary &s = aRun.Summary();
    // A missing serial number becomes a JSON null, so the key is present in every line.
    QJsonObject record { { "schema_version", s.SchemaVersion }, { "run_uuid", s.RunUuid },
        { "definition", s.Definition }, { "label", s.Label }, { "version", s.Version },
        { "definition_sha256", s.DefinitionSha256 }, { "operator", s.Operator }, { "station", s.Station },
        { "socket", s.Socket }, { "serial", s.Serial ? QJsonValue(*s.Serial) : QJsonValue() },
        { "start", s.Start.toString(Qt::ISODateWithMs) }, { "duration", s.Duration }, { "outcome", s.Outcome } };
    QJsonArray nodes;
    // Uses up one of the record's passes: called before a store, it makes the store's first pass
    // the second one, where FailAfter strikes.
    aRun.ForEachNode([&](const TRecordedNode &aNode) {
        QJsonArray values;
        for (const auto &[name, value] : *aNode.Values)
            values.append(QJsonObject { { "name", name }, { "value", value } });
        QJsonObject node { { "number", aNode.Number }, { "caption", aNode.Caption }, { "state", aNode.State },
            { "error", aNode.Error }, { "start", s.Start.addMSecs(aNode.StartedMs).toString(Qt::ISODateWithMs) },
            { "duration", aNode.ElapsedMs / 1000.0 }, { "values", values } };
        QJsonArray measurements;
        // Value and limits are dereferenced unchecked, which holds because the constructor gives
        // every measurement all three.
        for (const TMeasurement &m : *aNode.Measurements)
            measurements.append(QJsonObject { { "name", m.Name }, { "text", m.Text }, { "value", *m.Value },
                { "unit", m.Unit }, { "low", *m.Low }, { "high", *m.High }, { "comparison", m.Comparison },
                { "verdict", m.Passed ? "passed" : "failed" } });
        if (!measurements.isEmpty())
            node["measurements"] = measurements;
        nodes.append(node);
    });
    record["nodes"] = nodes;
    // Compact JSON has no line breaks of its own, so the newline ends the record.
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}
