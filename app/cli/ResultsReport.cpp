/*
 * Formats stored runs for output, as aligned text or as JSON. ResultsText builds rows of cells and
 * leaves the alignment to Table: one table for all runs, or with bMeasurements a table per run
 * followed by one of its measurements. ResultsJson makes one object per run from the same data.
 * For a missing serial or limit the text shows a dash or a blank, while JSON keeps it as null.
 */
#include "ResultsReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace {

QString OrDash(const std::optional<QString> &aText)
{
    return aText && !aText->isEmpty() ? *aText : QStringLiteral("-");
}

QString Number(const std::optional<double> &aValue)
{
    // Ten significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3.
    return aValue ? QString::number(*aValue, 'g', 10) : QString();
}

// Columns as wide as their widest cell, the last one left ragged.
QString Table(const std::vector<QStringList> &aRows)
{
    std::vector<qsizetype> widths;
    for (const QStringList &row : aRows) {
        // Rows may differ in length, so the list of widths only grows, and new columns start at 0.
        widths.resize(std::max(widths.size(), std::size_t(row.size())), 0);
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row[i].size());
    }
    QString out;
    for (const QStringList &row : aRows) {
        QString line;
        // Two blanks part the columns: where the widest cell has 7 characters, each cell is padded
        // to 9. The last cell of a row gets no padding.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[std::size_t(i)] + 2) : row[i];
        out += line + QLatin1Char('\n');
    }
    return out;
}

QString Limits(const TStoredMeasurement &aMeasurement)
{
    if (aMeasurement.Comparison == QLatin1String("MATCH"))
        return QStringLiteral("MATCH ") + aMeasurement.Expected.value_or(QString());
    if (aMeasurement.Comparison == QLatin1String("EXPR"))
        return aMeasurement.Comparison;
    // All three values go in with one arg call, so a percent sign in one is not taken for a
    // placeholder. A missing limit leaves a blank at the edge that trimmed removes: no low limit,
    // "LT" and 5 give "LT 5".
    return QStringLiteral("%1 %2 %3")
        .arg(Number(aMeasurement.Low), aMeasurement.Comparison, Number(aMeasurement.High))
        .trimmed();
}

QStringList RunRow(const TStoredRun &aRun)
{
    // The cells must keep the order of the heading row in ResultsText.
    return { aRun.Start, aRun.Station, QString::number(aRun.Socket), OrDash(aRun.Serial),
        aRun.Label + QLatin1Char(' ') + aRun.Version, aRun.Outcome,
        aRun.FailedSteps.isEmpty() ? QStringLiteral("-") : aRun.FailedSteps.join(QStringLiteral("; ")) };
}

QJsonValue JsonNumber(const std::optional<double> &aValue)
{
    return aValue ? QJsonValue(*aValue) : QJsonValue();
}

QJsonObject RunObject(const TStoredRun &aRun, bool bMeasurements)
{
    QJsonObject run { { "run_uuid", aRun.RunUuid }, { "start", aRun.Start }, { "station", aRun.Station },
        { "socket", aRun.Socket }, { "serial", aRun.Serial ? QJsonValue(*aRun.Serial) : QJsonValue() },
        { "label", aRun.Label }, { "version", aRun.Version }, { "operator", aRun.Operator },
        { "duration", aRun.Duration }, { "outcome", aRun.Outcome },
        { "failed_steps", QJsonArray::fromStringList(aRun.FailedSteps) } };
    // Without bMeasurements the key is absent; with it, a run that measured nothing still gets an
    // empty array.
    if (!bMeasurements)
        return run;
    QJsonArray measurements;
    for (const TStoredMeasurement &m : aRun.Measurements)
        measurements.append(QJsonObject { { "node", m.Node }, { "name", m.Name }, { "text", m.Text },
            { "value", JsonNumber(m.Value) }, { "unit", m.Unit }, { "low", JsonNumber(m.Low) },
            { "high", JsonNumber(m.High) }, { "comparison", m.Comparison }, { "verdict", m.Verdict },
            { "expected", m.Expected ? QJsonValue(*m.Expected) : QJsonValue() } });
    run["measurements"] = measurements;
    return run;
}

} // namespace

QString ResultsText(const QString &sStoreFile, const std::vector<TStoredRun> &aRuns, bool bMeasurements)
{
    QString out = QStringLiteral("store: %1\n").arg(sStoreFile);
    if (aRuns.empty())
        return out + QStringLiteral("no runs\n");
    std::vector<QStringList> rows { { "time", "station", "socket", "serial", "definition", "outcome",
        "failed steps" } };
    if (!bMeasurements) {
        for (const TStoredRun &run : aRuns)
            rows.push_back(RunRow(run));
        return out + Table(rows);
    }
    for (const TStoredRun &run : aRuns) {
        out += QLatin1Char('\n') + Table({ rows[0], RunRow(run) });
        std::vector<QStringList> measured { { "  node", "measurement", "value", "unit", "limits", "verdict" } };
        for (const TStoredMeasurement &m : run.Measurements)
            measured.push_back({ QStringLiteral("  ") + m.Node, m.Name, m.Text, m.Unit, Limits(m), m.Verdict });
        // One row is the heading alone: a run without measurements prints no second table.
        if (measured.size() > 1)
            out += Table(measured);
    }
    return out;
}

QByteArray ResultsJson(const QString &sStoreFile, const std::vector<TStoredRun> &aRuns, bool bMeasurements)
{
    QJsonArray runs;
    for (const TStoredRun &run : aRuns)
        runs.append(RunObject(run, bMeasurements));
    return QJsonDocument(QJsonObject { { "store", sStoreFile }, { "runs", runs } }).toJson(QJsonDocument::Indented);
}
