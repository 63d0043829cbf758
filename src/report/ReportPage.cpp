/*
 * Turns a filled TReportData into one HTML page with its styles and SVG charts inline. ReportPage
 * writes the head, then either the reason the data could not be read or the notes and, if there
 * are runs, the sections on yields, failures, measurements and retested units. The helpers share
 * no state: each returns a finished piece of HTML that its caller joins on. Text from the data is
 * escaped where it enters the markup, so a returned piece must not be escaped again. A
 * measurement's two charts both take their value scale from its histogram.
 */
#include "ReportPage.h"

#include "ReportStats.h"

#include "foundation/ProgramInfo.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// The charts' frame inside their drawing (pixels of the SVG's own).
constexpr double cdWidth = 480.0;
constexpr double cdHeight = 210.0;
// The frame is 420 wide (470 - 50) and 160 high (180 - 20). The SVG strings below repeat these
// figures as literals for the frame, the centre and limit lines and the labels, so a change here
// has to be made there too, or the bars no longer fit the frame.
constexpr double cdLeft = 50.0;
constexpr double cdRight = 470.0;
constexpr double cdTop = 20.0;
constexpr double cdBottom = 180.0;
// The steps a Pareto chart shows; the table lists them all.
constexpr int ciParetoBars = 10;

// Embedded in the page's head, so the page needs no style sheet beside it. The class names are
// those the functions below write into their markup, and renaming one means changing both.
// ReportPage reads the string as Latin-1, so keep it to ASCII. The print rule asks the browser not
// to split an article, figure or table across pages.
const char *const cStyle
    = "body{font-family:'DejaVu Sans',Arial,sans-serif;font-size:13px;color:#222;margin:16px;max-width:1000px}"
      "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;border-bottom:1px solid #bbb;margin:24px 0 6px}"
      "h3{font-size:14px;margin:18px 0 4px}p{margin:4px 0}"
      "table{border-collapse:collapse;margin:4px 0 8px}th,td{border:1px solid #ccc;padding:2px 6px;"
      "text-align:right;vertical-align:top}th{background:#f2f2f2;font-weight:normal}.t{text-align:left}"
      "caption{text-align:left;font-weight:bold;padding:2px 0}tfoot td{font-weight:bold}"
      "figure{display:inline-block;margin:4px 16px 4px 0;vertical-align:top}"
      "figcaption{font-size:12px;color:#444;max-width:480px}"
      "svg text{font-size:10px;fill:#333}.frame{fill:none;stroke:#888}.bar{fill:#4c78a8}"
      ".limit{stroke:#d62728;stroke-width:2}.centre{stroke:#2ca02c;stroke-dasharray:4 3}"
      ".band{fill:#c6dbef}.trend{fill:none;stroke:#08519c;stroke-width:1.5}"
      ".share{fill:none;stroke:#ff7f0e;stroke-width:1.5}.notes li,.why{color:#9a4b00}"
      ".unreadable{color:#b00;font-weight:bold}"
      "@media print{body{margin:0;max-width:none}article,figure,table{break-inside:avoid}}";

// Escapes the angle brackets, the ampersand and the double quote, which is enough for element text
// and for attributes in double quotes. It leaves single quotes alone, so attributes holding data
// must keep their double quotes.
QString Esc(const QString &sText)
{
    return sText.toHtmlEscaped();
}

// Significant digits, not decimals: with six, 1234567 becomes 1.23457e+06 and 0.5 stays 0.5. Use
// it for reading; Exact is for values to be read back.
QString Shown(double rValue, int iDigits = 6)
{
    return QString::number(rValue, 'g', iDigits);
}

// Seventeen significant digits bring back the same double when parsed, which is why 0.1 appears as
// 0.10000000000000001. This goes into the data attributes, not into visible text.
QString Exact(double rValue)
{
    return QString::number(rValue, 'g', 17);
}

// Drawing coordinates to a tenth of a pixel, in fixed notation and with a point as the decimal
// sign whatever the locale, as SVG needs.
QString Px(double rValue)
{
    return QString::number(rValue, 'f', 1);
}

// A table cell with its number, shown rounded and kept exact.
QString NumberCell(const QString &sClass, double rValue, const QString &sShown)
{
    return QStringLiteral("<td class=\"%1\" data-value=\"%2\">%3</td>").arg(sClass, Exact(rValue), sShown);
}

// The count fills both places marked 2, so the attribute and the visible text are the same number.
QString CountCell(const QString &sClass, std::int64_t iValue)
{
    return QStringLiteral("<td class=\"%1\" data-value=\"%2\">%2</td>").arg(sClass).arg(iValue);
}

QString PercentCell(const QString &sClass, std::int64_t iPart, std::int64_t iWhole)
{
    // With nothing to divide by, the cell has a dash and no data-value, so a missing share cannot
    // be read as 0 %.
    if (iWhole == 0)
        return QStringLiteral("<td class=\"%1\">–</td>").arg(sClass);
    // For 2 of 3 the cell shows 66.7 % while its data-value keeps the unrounded percentage.
    const double percent = 100.0 * double(iPart) / double(iWhole);
    return NumberCell(sClass, percent, QString::number(percent, 'f', 1) + QStringLiteral(" %"));
}

// Returns HTML, since the unit is escaped here: 4.5 with the unit V gives "4.5 V", and without a
// unit the number stands alone.
QString WithUnit(double rValue, const QString &sUnit)
{
    return sUnit.isEmpty() ? Shown(rValue) : Shown(rValue) + QLatin1Char(' ') + Esc(sUnit);
}

// Chart times are in UTC and say so, while the unit table prints the station's local time as it
// got it. Seconds are cut off, not rounded.
QString TimeText(std::int64_t iMs)
{
    return QDateTime::fromMSecsSinceEpoch(iMs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm"))
        + QStringLiteral(" UTC");
}

// A name Voltage with the unit V becomes "Voltage [V]". Both parts are escaped separately and the
// result is HTML.
QString Title(const TMeasurementKind &aKind)
{
    return aKind.Unit.isEmpty() ? Esc(aKind.Name) : QStringLiteral("%1 [%2]").arg(Esc(aKind.Name), Esc(aKind.Unit));
}

// --- the page's head and the data's notes ---

QString FilterText(const TReportFilter &aFilter)
{
    // Tests whether each field is present, not whether it is empty: a definition filter set to an
    // empty string still shows as a pair of quotes, as it does not mean "all runs".
    QStringList parts;
    if (aFilter.Definition)
        parts << QStringLiteral("definition “%1”").arg(Esc(*aFilter.Definition));
    if (aFilter.Station)
        parts << QStringLiteral("station “%1”").arg(Esc(*aFilter.Station));
    if (aFilter.Since)
        parts << QStringLiteral("from %1").arg(Esc(*aFilter.Since));
    if (aFilter.Until)
        parts << QStringLiteral("until %1").arg(Esc(*aFilter.Until));
    return parts.isEmpty() ? QStringLiteral("all runs") : parts.join(QStringLiteral(", "));
}

QString Header(const TReportData &aData, const QDateTime &aMade)
{
    QString html = QStringLiteral("<header><h1>Yield and measurement report</h1>");
    html += QStringLiteral("<p class=\"source\">%1: %2</p>")
                .arg(aData.Fleet ? QStringLiteral("Fleet database") : QStringLiteral("Results store"),
                    Esc(aData.Source));
    html += QStringLiteral("<p class=\"filter\">Runs: %1</p>").arg(FilterText(aData.Options.Filter));
    // Without runs, or when reading failed, the counts and days may be nothing but their defaults,
    // so the line is left out rather than showing zeros and blank days.
    if (aData.Unreadable.isEmpty() && aData.Runs > 0)
        html += QStringLiteral("<p class=\"overview\"><span class=\"runs\">%1</span> runs of %2, "
                               "<span class=\"units\">%3</span> units, from %4 to %5</p>")
                    .arg(aData.Runs)
                    .arg(aData.AllRuns)
                    .arg(aData.Units)
                    .arg(Esc(aData.FirstDay), Esc(aData.LastDay));
    // Formatted in the zone aMade carries and without naming it. MakeReport passes local time, so
    // this can differ from the UTC times under the charts.
    html += QStringLiteral("<p class=\"made\">Made %1 by Tevrin %2</p></header>")
                .arg(aMade.toString(QStringLiteral("yyyy-MM-dd HH:mm")), Esc(PackageVersion()));
    return html;
}

QString Notes(const QStringList &aNotes)
{
    // No notes means no section at all, not an empty heading.
    if (aNotes.isEmpty())
        return QString();
    QString html = QStringLiteral("<section id=\"notes\"><h2>About the data</h2><ul class=\"notes\">");
    for (const QString &note : aNotes)
        html += QStringLiteral("<li>%1</li>").arg(Esc(note));
    return html + QStringLiteral("</ul></section>");
}

// --- yields ---

QString YieldCells(const TYieldRow &aRow)
{
    // Shared by the day rows and the foot row, so both keep the order of the table's headings. The
    // yields divide by attempts, not by units, because a unit in the report may have had its first
    // or last attempt outside it: with 10 units, 8 first attempts and 6 of those passed,
    // first-pass yield is 75.0 %, not 60.0 %.
    return CountCell(QStringLiteral("runs"), aRow.Runs) + CountCell(QStringLiteral("units"), aRow.Units)
        + CountCell(QStringLiteral("first"), aRow.FirstAttempts)
        + PercentCell(QStringLiteral("fpy"), aRow.FirstPassed, aRow.FirstAttempts)
        + CountCell(QStringLiteral("last"), aRow.LastAttempts)
        + PercentCell(QStringLiteral("final"), aRow.LastPassed, aRow.LastAttempts);
}

QString YieldTable(const TYieldRow &aTotal, const std::vector<TYieldRow> &aRows)
{
    QString html = QStringLiteral("<table class=\"yield\" data-label=\"%1\"><caption>%1: runs, units and yields "
                                  "per day and station</caption><thead><tr><th class=\"t\">day</th>"
                                  "<th class=\"t\">station</th><th>runs</th><th>units</th><th>first attempts</th>"
                                  "<th>first-pass yield</th><th>last attempts</th><th>final yield</th></tr></thead>"
                                  "<tbody>")
                       .arg(Esc(aTotal.Label));
    for (const TYieldRow &row : aRows) {
        // aRows holds the rows of all definitions together. This picks out the ones of this table
        // and keeps their order.
        if (row.Label != aTotal.Label)
            continue;
        html += QStringLiteral("<tr data-day=\"%1\" data-station=\"%2\"><td class=\"t\">%1</td><td class=\"t\">%2</td>")
                    .arg(Esc(row.Day), Esc(row.Station))
            + YieldCells(row) + QStringLiteral("</tr>");
    }
    // The foot row uses the counts in aTotal and does not add up the rows above, since a unit
    // tested on two days stands in both of their unit counts.
    return html + QStringLiteral("</tbody><tfoot><tr class=\"total\"><td class=\"t\" colspan=\"2\">all</td>")
        + YieldCells(aTotal) + QStringLiteral("</tr></tfoot></table>");
}

QString Yields(const TReportData &aData)
{
    QString html = QStringLiteral("<section id=\"yield\"><h2>Yield</h2><p>First-pass yield: the share of units "
                                  "whose first attempt passed; final yield: of units whose last attempt "
                                  "passed. A unit is a serial number at one definition; a run without one is a "
                                  "unit of its own.</p>");
    // The totals decide which tables exist and in what order. Rows whose label has no total are
    // not shown.
    for (const TYieldRow &total : aData.YieldTotals)
        html += YieldTable(total, aData.Yields);
    return html + QStringLiteral("</section>");
}

// --- the failure Pareto ---

QString ParetoChart(
    int iIndex, const QString &sLabel, const std::vector<const TParetoRow *> &aRows, std::int64_t iUnits)
{
    // Only the bars and the points of the line stop at ten; the sums below run over all rows. With
    // more than ten steps the line can therefore end below the top of the frame. The rows are
    // drawn as they come, so the caller's order decides which ten appear.
    const int bars = std::min(int(aRows.size()), ciParetoBars);
    // Starts at 1 so that the bar heights never divide by zero.
    std::int64_t most = 1;
    std::int64_t all = 0;
    for (const TParetoRow *row : aRows) {
        most = std::max(most, row->Units);
        all += row->Units;
    }
    // Three bars give slots of 420 / 3 = 140 pixels. Each bar takes the middle 80 % of its slot,
    // here 112 pixels with 14 free on either side.
    const double slot = (cdRight - cdLeft) / double(std::max(bars, 1));
    QString bodies;
    QString share;
    std::int64_t running = 0;
    for (int i = 0; i < bars; ++i) {
        const TParetoRow &row = *aRows[std::size_t(i)];
        // Bars and line have different scales: a bar is measured against the tallest one, the line
        // against the sum of all failures. For 8, 4 and 2 units the bars are 160, 80 and 40 pixels
        // high, while the line passes through 57.1 %, 85.7 % and 100 %, at y 88.6, 42.9 and 20.0.
        const double height = (cdBottom - cdTop) * double(row.Units) / double(most);
        const double x = cdLeft + slot * i;
        bodies += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" data-n=\"%5\"/>"
                                 "<text x=\"%6\" y=\"194\" text-anchor=\"middle\">%7</text>")
                      .arg(Px(x + slot * 0.1), Px(cdBottom - height), Px(slot * 0.8), Px(height))
                      .arg(row.Units)
                      .arg(Px(x + slot / 2), Esc(row.Number));
        running += row.Units;
        // The point sits over the middle of its bar and includes that bar's own units, since
        // running was raised just before.
        share += QStringLiteral("%1,%2 ").arg(Px(x + slot / 2),
            Px(cdBottom - (cdBottom - cdTop) * double(running) / double(std::max<std::int64_t>(all, 1))));
    }
    return QStringLiteral("<figure class=\"pareto\" id=\"pareto-%1\"><svg "
                          "width=\"480\" height=\"210\" viewBox=\"0 0 480 210\" role=\"img\">"
                          "%2<polyline class=\"share\" points=\"%3\"/><rect class=\"frame\" x=\"50\" y=\"20\" "
                          "width=\"420\" height=\"160\" shape-rendering=\"crispEdges\"/>"
                          "<text x=\"46\" y=\"26\" text-anchor=\"end\">%4</text>"
                          "<text x=\"46\" y=\"180\" text-anchor=\"end\">0</text>"
                          "<text x=\"470\" y=\"14\" text-anchor=\"end\">cumulative 100 "
                          "%</text></svg><figcaption>Failures on first attempts "
                          "of %5: units per step (bars, at most %6 steps), their cumulative share of the "
                          "failures (line); %7 units had a first attempt.</figcaption></figure>")
        .arg(QString::number(iIndex), bodies, share.trimmed())
        .arg(most)
        .arg(Esc(sLabel))
        .arg(ciParetoBars)
        .arg(iUnits);
}

// The two percentages have different bases. With steps of 8, 4 and 2 units and 100 first attempts,
// the first row's share is 8.0 % of the attempts, but its cumulative figure is 8 of 14 failures,
// 57.1 %. A unit that failed at two steps counts in both rows, so the sum of failures can exceed
// the number of failed units.
QString ParetoTable(const QString &sLabel, const std::vector<const TParetoRow *> &aRows, std::int64_t iUnits)
{
    QString html = QStringLiteral("<table class=\"pareto\" data-label=\"%1\"><caption>%1: steps that failed on "
                                  "first attempts</caption><thead><tr><th class=\"t\">step</th>"
                                  "<th class=\"t\">caption</th><th>units</th><th>of first attempts</th>"
                                  "<th>cumulative</th></tr></thead><tbody>")
                       .arg(Esc(sLabel));
    std::int64_t all = 0;
    for (const TParetoRow *row : aRows)
        all += row->Units;
    std::int64_t running = 0;
    for (const TParetoRow *row : aRows) {
        // Added before the cells are written, so that a row includes itself and the last one
        // reaches 100.0 %.
        running += row->Units;
        html += QStringLiteral("<tr data-step=\"%1\"><td class=\"t\">%1</td><td class=\"t\">%2</td>")
                    .arg(Esc(row->Number), Esc(row->Caption))
            + CountCell(QStringLiteral("units"), row->Units) + PercentCell(QStringLiteral("share"), row->Units, iUnits)
            + PercentCell(QStringLiteral("cumulative"), running, all) + QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</tbody></table>");
}

QString Pareto(const TReportData &aData)
{
    QString html = QStringLiteral("<section id=\"pareto\"><h2>Failures on first attempts</h2><p>Each failed step "
                                  "of a unit's first attempt, counted once per unit.</p>");
    int index = 0;
    for (const TYieldRow &total : aData.YieldTotals) {
        // Counted before the check for failures, so a chart's id follows the definition's place
        // among the totals: if the second has no failures, the third is still pareto-3.
        ++index;
        // Pointers into aData.Pareto, not copies. They hold because the data is const here and the
        // list does not outlive this pass of the loop.
        std::vector<const TParetoRow *> rows;
        for (const TParetoRow &row : aData.Pareto) {
            if (row.Label == total.Label)
                rows.push_back(&row);
        }
        // A definition without failed steps gets a sentence instead, so the chart and the table
        // below have at least one row to work on.
        if (rows.empty()) {
            html += QStringLiteral("<p class=\"no-failures\">%1: no step failed on a first attempt.</p>")
                        .arg(Esc(total.Label));
            continue;
        }
        html += QStringLiteral("<h3>%1</h3>").arg(Esc(total.Label))
            + ParetoChart(index, total.Label, rows, total.FirstAttempts)
            + ParetoTable(total.Label, rows, total.FirstAttempts);
    }
    return html + QStringLiteral("</section>");
}

// --- a measurement ---

double XOf(double rValue, const THistogram &aAxis)
{
    // Lo falls on the frame's left edge and Hi on its right: on an axis from 0 to 10, 2.5 lands at
    // 50 + 420 * 0.25 = 155. Nothing is clamped, so a value beyond the axis lands outside the
    // frame. The axis needs at least one bin and a width above zero, or this divides by zero.
    return cdLeft + (cdRight - cdLeft) * (rValue - aAxis.Lo) / (aAxis.Hi() - aAxis.Lo);
}

// SVG's y grows downwards, hence the subtraction: on an axis from 0 to 10, 2.5 lands at 180 - 40 =
// 140. The axis has the same needs as in XOf.
double YOf(double rValue, const THistogram &aAxis)
{
    return cdBottom - (cdBottom - cdTop) * (rValue - aAxis.Lo) / (aAxis.Hi() - aAxis.Lo);
}

// The finite limits of a measurement with what they are called.
std::vector<std::pair<QString, double>> DrawnLimits(const TMeasurementKind &aKind)
{
    // A limit is taken only if the comparison uses it, so a stored value that plays no part in the
    // judgement is not drawn. An infinite or NaN limit has no place on an axis. IsFinite also has
    // to be false for an absent limit, as the value is dereferenced right after it. The names
    // double as CSS classes in the charts, so each must stay a single plain word.
    std::vector<std::pair<QString, double>> limits;
    const ELimitKind kind = LimitKind(aKind.Comparison);
    if ((kind == lkTwoSided || kind == lkLower) && IsFinite(aKind.Low))
        limits.push_back({ QStringLiteral("low"), *aKind.Low });
    if ((kind == lkTwoSided || kind == lkUpper) && IsFinite(aKind.High))
        limits.push_back({ QStringLiteral("high"), *aKind.High });
    // For an equality, Low holds the value to be met, and High is not drawn.
    if (kind == lkEquality && IsFinite(aKind.Low))
        limits.push_back({ QStringLiteral("target"), *aKind.Low });
    return limits;
}

QString LimitsCaption(const TMeasurementKind &aKind)
{
    // Reads, for example, "low limit 4.5 V, high limit 5.5 V in red". It goes through DrawnLimits
    // as the charts do, so the caption names the same lines they draw. The units are already
    // escaped.
    QStringList parts;
    for (const auto &[name, value] : DrawnLimits(aKind))
        parts << QStringLiteral("%1 limit %2").arg(name, WithUnit(value, aKind.Unit));
    return parts.isEmpty() ? QStringLiteral("no limits drawn") : parts.join(QStringLiteral(", ")) + " in red";
}

// The frame goes over the bars and lines, so that its edges always show.
QString Svg(const QString &sClass, const QString &sId, const THistogram &aAxis, const QString &sBody)
{
    // All six strings go in with one call, which fills the places in a single pass and does not
    // search sBody for further place marks. The axis is repeated unrounded in the data attributes,
    // so that values can be worked back from the pixels.
    return QStringLiteral("<svg width=\"480\" height=\"210\" viewBox=\"0 0 480 210\" role=\"img\" class=\"%1\" "
                          "id=\"%2\" data-lo=\"%3\" data-hi=\"%4\" data-width=\"%5\">%6<rect class=\"frame\" x=\"50\" "
                          "y=\"20\" width=\"420\" height=\"160\" shape-rendering=\"crispEdges\"/></svg>")
        .arg(sClass, sId, Exact(aAxis.Lo), Exact(aAxis.Hi()), Exact(aAxis.Width), sBody);
}

QString Histogram(const TMeasurementReport &aReport)
{
    // Needs at least one bin, as the slot width divides by their number. Measurement checks this
    // before it calls.
    const THistogram &axis = aReport.Histogram;
    // Starting at 1 keeps the heights at zero, not NaN, when all bins are empty.
    std::int64_t most = 1;
    for (std::int64_t count : axis.Counts)
        most = std::max(most, count);
    const double slot = (cdRight - cdLeft) / double(axis.Counts.size());
    QString body;
    for (std::size_t i = 0; i < axis.Counts.size(); ++i) {
        const double height = (cdBottom - cdTop) * double(axis.Counts[i]) / double(most);
        // A bar is one pixel narrower than its slot to leave a gap: 30 bins give slots of 14
        // pixels and bars of 13.
        body += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" data-n=\"%5\"/>")
                    .arg(Px(cdLeft + slot * double(i)), Px(cdBottom - height), Px(slot - 1.0), Px(height))
                    .arg(axis.Counts[i]);
    }
    // Drawn after the bars so that it stays visible across them; in SVG, what comes later is
    // painted on top.
    body += QStringLiteral("<line class=\"centre\" x1=\"%1\" y1=\"20\" x2=\"%1\" y2=\"180\"/>")
                .arg(Px(XOf(aReport.Mean, axis)));
    for (const auto &[name, value] : DrawnLimits(aReport.Kind)) {
        // The line and the label above it share this x, so a label stays centred on its limit.
        const QString x = Px(XOf(value, axis));
        body += QStringLiteral("<line class=\"limit %1\" x1=\"%2\" y1=\"20\" x2=\"%2\" y2=\"180\" "
                               "shape-rendering=\"crispEdges\" data-value=\"%3\"/>"
                               "<text x=\"%2\" y=\"14\" text-anchor=\"middle\">%4</text>")
                    .arg(name, x, Exact(value), Shown(value));
    }
    body += QStringLiteral("<text x=\"50\" y=\"194\">%1</text><text x=\"470\" y=\"194\" text-anchor=\"end\">%2</text>"
                           "<text x=\"46\" y=\"26\" text-anchor=\"end\">%3</text>"
                           "<text x=\"46\" y=\"180\" text-anchor=\"end\">0</text>")
                .arg(Shown(axis.Lo), Shown(axis.Hi()))
                .arg(most);
    // Built on the report's Id, like the article around it: article m3 holds m3-histogram and
    // m3-series. Ids must be unique within a page.
    const QString id = QStringLiteral("m%1-histogram").arg(aReport.Id);
    return QStringLiteral("<figure class=\"histogram\">%1<figcaption>Histogram of %2: %3 bins of %4 from %5 to %6, "
                          "the mean dashed, %7.</figcaption></figure>")
        .arg(Svg(QStringLiteral("histogram"), id, axis, body), Esc(aReport.Kind.Name))
        .arg(axis.Counts.size())
        .arg(WithUnit(axis.Width, aReport.Kind.Unit), WithUnit(axis.Lo, aReport.Kind.Unit),
            WithUnit(axis.Hi(), aReport.Kind.Unit), LimitsCaption(aReport.Kind));
}

// The one wording for the captions, the capability table and the section's introduction. Anything
// but rsHour reads as runs.
QString SubgroupText(EReportSubgroups eSubgroups)
{
    return eSubgroups == rsHour ? QStringLiteral("hours of the clock")
                                : QStringLiteral("subgroups of %1 consecutive runs").arg(ciSubgroupRuns);
}

QString Series(const TMeasurementReport &aReport, EReportSubgroups eSubgroups)
{
    // The vertical scale is the histogram's value axis, so both charts of a measurement can be
    // compared directly. The caller has to make sure that neither the bins nor the series is
    // empty: front() and back() below have no meaning on an empty series. The points must be in
    // time order, as the first and last give the time range.
    const THistogram &axis = aReport.Histogram;
    const std::int64_t first = aReport.Series.front().FirstMs;
    // At least one millisecond of range, or a single point with equal times would divide by zero.
    // Such a point then lands on the left edge.
    const std::int64_t last = std::max(aReport.Series.back().LastMs, first + 1);
    const auto xOf = [&](const TSeriesPoint &aPoint) {
        // A point stands at the middle of the time it covers. With points from 0 to 100 and 200 to
        // 400 ms, the middles 50 and 300 of 400 give x 102.5 and 365, so the trend starts and ends
        // inside the frame.
        const double middle = (double(aPoint.FirstMs) + double(aPoint.LastMs)) / 2.0;
        return cdLeft + (cdRight - cdLeft) * (middle - double(first)) / double(last - first);
    };
    QString top;
    QString bottom;
    QString trend;
    for (const TSeriesPoint &point : aReport.Series) {
        const QString x = Px(xOf(point));
        top += QStringLiteral("%1,%2 ").arg(x, Px(YOf(point.Max, axis)));
        // The lower edge is collected backwards, so that the polygon runs along the maxima from
        // left to right and returns along the minima: A max, B max, B min, A min. Appending
        // instead would make its outline cross itself. Each pair ends in a space, which keeps the
        // two halves apart when joined.
        bottom.prepend(QStringLiteral("%1,%2 ").arg(x, Px(YOf(point.Min, axis))));
        trend += QStringLiteral("%1,%2 ").arg(x, Px(YOf(point.Mean, axis)));
    }
    // The band comes first so that the trend, and then the limits, are painted over it.
    QString body = QStringLiteral("<polygon class=\"band\" points=\"%1\"/><polyline class=\"trend\" points=\"%2\"/>")
                       .arg((top + bottom).trimmed(), trend.trimmed());
    for (const auto &[name, value] : DrawnLimits(aReport.Kind)) {
        const QString y = Px(YOf(value, axis));
        body += QStringLiteral("<line class=\"limit %1\" x1=\"50\" y1=\"%2\" x2=\"470\" y2=\"%2\" "
                               "shape-rendering=\"crispEdges\" data-value=\"%3\"/>"
                               "<text x=\"46\" y=\"%2\" text-anchor=\"end\" dominant-baseline=\"middle\">%4</text>")
                    .arg(name, y, Exact(value), Shown(value));
    }
    // These are the ends of the whole time range, not the times of the first and last point drawn.
    body += QStringLiteral("<text x=\"50\" y=\"194\">%1</text><text x=\"470\" y=\"194\" text-anchor=\"end\">%2</text>")
                .arg(TimeText(first), TimeText(last));
    const QString id = QStringLiteral("m%1-series").arg(aReport.Id);
    return QStringLiteral("<figure class=\"series\">%1<figcaption>%2 over time: the mean (line) and the range "
                          "(band) of each of %3 points, each point one or more %4, from %5 to %6; %7."
                          "</figcaption></figure>")
        .arg(Svg(QStringLiteral("series"), id, axis, body), Esc(aReport.Kind.Name))
        .arg(aReport.Series.size())
        .arg(SubgroupText(eSubgroups), TimeText(first), TimeText(last), LimitsCaption(aReport.Kind));
}

QString LimitCell(const QString &sClass, const std::optional<double> &aLimit, bool bNeeded)
{
    // The order of the checks tells the cases apart: a limit the comparison does not use is a dash
    // even if one is stored, while one it needs but lacks says "none" in the warning colour. NaN
    // and infinity are caught next, so the number cell at the end gets a finite value.
    if (!bNeeded)
        return QStringLiteral("<td class=\"%1\">–</td>").arg(sClass);
    if (!aLimit)
        return QStringLiteral("<td class=\"%1 why\">none</td>").arg(sClass);
    if (std::isnan(*aLimit))
        return QStringLiteral("<td class=\"%1 why\">NaN</td>").arg(sClass);
    if (std::isinf(*aLimit))
        return QStringLiteral("<td class=\"%1 why\">%2</td>").arg(sClass, *aLimit > 0 ? "+∞" : "−∞");
    return NumberCell(sClass, *aLimit, Shown(*aLimit));
}

QString StatsTable(const TMeasurementReport &aReport)
{
    const ELimitKind kind = LimitKind(aReport.Kind.Comparison);
    QString html = QStringLiteral("<table class=\"stats\"><thead><tr><th class=\"t\">comparison</th><th>low limit</th>"
                                  "<th>high limit</th><th>results</th><th>numbers</th><th>failed</th>");
    // The same test decides about the matching cells further down. Change both together, or
    // headings and cells no longer line up.
    if (aReport.Values > 0)
        html += QStringLiteral("<th>mean</th><th>σ</th><th>σ within</th><th>min</th><th>max</th>");
    html += QStringLiteral("</tr></thead><tbody><tr><td class=\"t comparison\">%1</td>")
                .arg(Esc(aReport.Kind.Comparison.isEmpty() ? QStringLiteral("none") : aReport.Kind.Comparison));
    // An equality asks for both cells, although the charts draw just Low for it.
    html += LimitCell(
                QStringLiteral("low"), aReport.Kind.Low, kind == lkTwoSided || kind == lkLower || kind == lkEquality)
        + LimitCell(
            QStringLiteral("high"), aReport.Kind.High, kind == lkTwoSided || kind == lkUpper || kind == lkEquality)
        + CountCell(QStringLiteral("results"), aReport.Results) + CountCell(QStringLiteral("values"), aReport.Values)
        + CountCell(QStringLiteral("failed"), aReport.Failed);
    if (aReport.Values > 0) {
        // A deviation can be absent even when there are values: dividing by n - 1 gives none for a
        // single value. It then shows a dash, otherwise four significant digits.
        const auto optional = [](const QString &sClass, const std::optional<double> &aValue) {
            return aValue ? NumberCell(sClass, *aValue, Shown(*aValue, 4))
                          : QStringLiteral("<td class=\"%1\">–</td>").arg(sClass);
        };
        html += NumberCell(QStringLiteral("mean"), aReport.Mean, Shown(aReport.Mean))
            + optional(QStringLiteral("sigma"), aReport.Sigma)
            + optional(QStringLiteral("sigma-within"), aReport.SigmaWithin)
            + NumberCell(QStringLiteral("min"), aReport.Min, Shown(aReport.Min))
            + NumberCell(QStringLiteral("max"), aReport.Max, Shown(aReport.Max));
    }
    return html + QStringLiteral("</tr></tbody></table>");
}

// Without a value, the last cell gives the reason in place of where σ came from. The name and the
// reason are escaped here, but sFrom goes in as it is, so pass only text that is already valid
// HTML.
QString IndexRow(const QString &sClass, const QString &sName, const TCapability &aIndex, const QString &sFrom)
{
    if (!aIndex.Value)
        return QStringLiteral("<tr class=\"%1\"><td class=\"t\">%2</td><td class=\"value\">none</td>"
                              "<td class=\"t why\">%3</td></tr>")
            .arg(sClass, Esc(sName), Esc(aIndex.Why));
    return QStringLiteral("<tr class=\"%1\"><td class=\"t\">%2</td>").arg(sClass, Esc(sName))
        + NumberCell(QStringLiteral("value"), *aIndex.Value, QString::number(*aIndex.Value, 'f', 2))
        + QStringLiteral("<td class=\"t\">%1</td></tr>").arg(sFrom);
}

QString Capability(const TMeasurementReport &aReport, EReportSubgroups eSubgroups)
{
    // An empty IndexName means that no index applies at all, and the reason is then read from Ppk.
    // Otherwise both rows appear and each has its own value or reason, so Ppk may have a number
    // where Cpk has none.
    if (aReport.IndexName.isEmpty())
        return QStringLiteral("<p class=\"capability why\">No capability index: %1.</p>").arg(Esc(aReport.Ppk.Why));
    return QStringLiteral("<table class=\"capability\"><thead><tr><th class=\"t\">index</th><th>value</th>"
                          "<th class=\"t\">σ from</th></tr></thead><tbody>")
        + IndexRow(
            QStringLiteral("ppk"), aReport.IndexName, aReport.Ppk, QStringLiteral("all %1 values").arg(aReport.Values))
        + IndexRow(QStringLiteral("cpk"), aReport.WithinName, aReport.Cpk,
            QStringLiteral("within %1 %2").arg(aReport.Subgroups).arg(SubgroupText(eSubgroups)))
        + QStringLiteral("</tbody></table>");
}

QString FailingUnits(const TMeasurementReport &aReport)
{
    if (aReport.FailingUnitCount == 0)
        return QString();
    QStringList units;
    for (const TFailingUnit &unit : aReport.FailingUnits)
        units << QStringLiteral("<span class=\"unit\" data-failures=\"%1\">%2</span> (%1)")
                     .arg(unit.Failures)
                     .arg(Esc(unit.Unit));
    // The list may be shorter than the count: 14 failing units with 10 listed end in "and 4 more".
    // The size is cast to a signed type so that comparison and subtraction stay signed.
    const QString more = aReport.FailingUnitCount > std::int64_t(aReport.FailingUnits.size())
        ? QStringLiteral(" and %1 more").arg(aReport.FailingUnitCount - std::int64_t(aReport.FailingUnits.size()))
        : QString();
    return QStringLiteral("<p class=\"failing\" data-units=\"%1\">Failed by %1 %2, the most recent first "
                          "(failures): %3%4.</p>")
        .arg(aReport.FailingUnitCount)
        .arg(aReport.FailingUnitCount == 1 ? QStringLiteral("unit") : QStringLiteral("units"))
        .arg(units.join(QStringLiteral(", ")), more);
}

QString Measurement(const TMeasurementReport &aReport, EReportSubgroups eSubgroups)
{
    QString html = QStringLiteral("<article class=\"measurement\" id=\"m%1\" data-name=\"%2\"><h3>%3</h3>")
                       .arg(aReport.Id)
                       .arg(Esc(aReport.Kind.Name), Title(aReport.Kind));
    html += StatsTable(aReport);
    for (const QString &note : aReport.Notes)
        html += QStringLiteral("<p class=\"why\">%1</p>").arg(Esc(note));
    // Asked before the number of values, so that a text comparison gets its own explanation and
    // not the one about missing finite numbers.
    if (!aReport.Numeric) {
        html += QStringLiteral("<p class=\"why\">A text comparison: no statistics.</p>");
    } else if (aReport.Values == 0) {
        html += QStringLiteral("<p class=\"why\">No result is a finite number: no statistics.</p>");
    } else {
        html += Capability(aReport, eSubgroups);
        // These checks keep Histogram from dividing by zero bins and Series from reading an empty
        // list. The series also needs the bins, since its vertical axis comes from them.
        if (!aReport.Histogram.Counts.empty())
            html += Histogram(aReport);
        if (!aReport.Histogram.Counts.empty() && !aReport.Series.empty())
            html += Series(aReport, eSubgroups);
    }
    // Added whatever branch was taken, as a text comparison can fail units too.
    return html + FailingUnits(aReport) + QStringLiteral("</article>");
}

QString Measurements(const TReportData &aData)
{
    if (aData.Measurements.empty())
        return QStringLiteral("<section id=\"measurements\"><h2>Measurements</h2><p>No run recorded a "
                              "measurement.</p></section>");
    // The subgroup wording comes from the options in the data, the same ones passed on to each
    // measurement below, so the introduction and the tables agree.
    QString html = QStringLiteral("<section id=\"measurements\"><h2>Measurements</h2><p>σ is the standard "
                                  "deviation of all values (n − 1); Ppk uses it. σ within is pooled over %1, "
                                  "in the order the runs started; Cpk uses it. A measurement with one limit has "
                                  "the one-sided index; one without limits has none.</p>")
                       .arg(SubgroupText(aData.Options.Subgroups));
    for (const TMeasurementReport &report : aData.Measurements)
        html += Measurement(report, aData.Options.Subgroups);
    return html + QStringLiteral("</section>");
}

// --- units tested more than once ---

QString UnitHistories(const TReportData &aData)
{
    // Decided by the count, not by whether UnitRuns is empty.
    if (aData.RetestedUnits == 0)
        return QStringLiteral("<section id=\"units\"><h2>Units tested more than once</h2><p>None.</p></section>");
    // The second number is worked out from the limit, not from the rows: 120 retested units read
    // as 50 shown, 7 as 7. The loop below prints all of UnitRuns, so whoever fills that list has
    // to keep to the same limit for the sentence to be true.
    QString html = QStringLiteral("<section id=\"units\"><h2>Units tested more than once</h2><p>%1 units, by serial "
                                  "number; the %2 most recently tested are shown with every run.</p>"
                                  "<table class=\"units\"><thead><tr><th class=\"t\">unit</th>"
                                  "<th class=\"t\">definition</th><th>attempt</th><th class=\"t\">started</th>"
                                  "<th class=\"t\">station</th><th>socket</th><th class=\"t\">outcome</th>"
                                  "<th class=\"t\">failed steps</th></tr></thead><tbody>")
                       .arg(aData.RetestedUnits)
                       .arg(std::min<std::int64_t>(aData.RetestedUnits, ciUnitHistoryUnits));
    for (const TUnitRun &run : aData.UnitRuns) {
        // One row per run, with the unit repeated in each, so a row can be found by its data-unit
        // alone. The attempt reads "2 of 3".
        html += QStringLiteral("<tr data-unit=\"%1\"><td class=\"t\">%1</td><td class=\"t\">%2</td>"
                               "<td class=\"attempt\">%3 of %4</td><td class=\"t\">%5</td><td class=\"t\">%6</td>"
                               "<td>%7</td><td class=\"t outcome\">%8</td><td class=\"t\">%9</td></tr>")
                    .arg(Esc(run.Unit), Esc(run.Label))
                    .arg(run.Attempt)
                    .arg(run.Attempts)
                    .arg(Esc(run.Start), Esc(run.Station))
                    .arg(run.Socket)
                    .arg(Esc(run.Outcome), Esc(run.FailedSteps.join(QStringLiteral("; "))));
    }
    return html + QStringLiteral("</tbody></table></section>");
}

} // namespace

QByteArray ReportPage(const TReportData &aData, const QDateTime &aMade)
{
    QString html = QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                  "<title>Yield and measurement report: %1</title><style>%2</style></head><body>")
                       .arg(Esc(aData.Source), QLatin1String(cStyle));
    html += Header(aData, aMade);
    // Once reading has failed, the other figures may be unset, so neither notes nor sections are
    // built from them.
    if (!aData.Unreadable.isEmpty()) {
        html += QStringLiteral("<p class=\"unreadable\">Cannot read the runs: %1.</p>").arg(Esc(aData.Unreadable));
    } else {
        // Notes come before the check for runs, so they appear even when the filter matched none.
        html += Notes(aData.Notes);
        if (aData.Runs > 0)
            html += Yields(aData) + Pareto(aData) + Measurements(aData) + UnitHistories(aData);
    }
    // The encoding has to match the charset declared in the head: the page has characters beyond
    // ASCII, such as σ and the dashes in empty cells.
    return (html + QStringLiteral("</body></html>\n")).toUtf8();
}
