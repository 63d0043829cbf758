/*
 * Shows one unit's stored runs as text in a modal, read-only table. ShowFor is the way in: it
 * stops with a message box when the store is off, the serial is missing or the read throws, and
 * otherwise hands the runs to the constructor. The constructor flattens each run into a row of its
 * own followed by one row per measurement, then sizes and fills the table.
 */
#include "ui/UnitHistoryDlg.h"

#include "foundation/Msg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// An absent value becomes empty text, so a missing limit leaves its side blank. Ten significant
// digits hide binary noise: 0.1 + 0.2 shows as 0.3.
QString Number(const std::optional<double> &aValue)
{
    return aValue ? QString::number(*aValue, 'g', 10) : QString();
}

// Both branches must yield twelve cells in the order of the constructor's headers. A null
// aMeasurement gives the run's own row, the one that carries the failed steps.
QStringList Row(const TStoredRun &aRun, const TStoredMeasurement *aMeasurement)
{
    QStringList row { aRun.Start, aRun.Station, QString::number(aRun.Socket), aRun.Label, aRun.Outcome };
    if (aMeasurement == nullptr)
        return row << aRun.FailedSteps.join(QStringLiteral("; ")) << QString() << QString() << QString() << QString()
                   << QString() << QString();
    // The + binds tighter than <<, so low limit, comparison and high limit end up in one cell.
    return row << QString() << aMeasurement->Node << aMeasurement->Name << aMeasurement->Text << aMeasurement->Unit
               << Number(aMeasurement->Low) + QLatin1Char(' ') + aMeasurement->Comparison + QLatin1Char(' ')
        + Number(aMeasurement->High)
               << aMeasurement->Verdict;
}

} // namespace

TfrmUnitHistory::TfrmUnitHistory(const QString &sSerial, const std::vector<TStoredRun> &aRuns, QWidget *aParent)
    : QDialog(aParent)
    , FTable(new QTableWidget(this))
{
    setWindowTitle(QStringLiteral("Unit history: %1").arg(sSerial));
    const QStringList headers { "Time", "Station", "Socket", "Definition", "Outcome", "Failed steps", "Node",
        "Measurement", "Value", "Unit", "Limits", "Verdict" };
    FTable->setColumnCount(int(headers.size()));
    FTable->setHorizontalHeaderLabels(headers);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->verticalHeader()->hide();
    std::vector<QStringList> rows;
    for (const TStoredRun &run : aRuns) {
        rows.push_back(Row(run, nullptr));
        for (const TStoredMeasurement &m : run.Measurements)
            rows.push_back(Row(run, &m));
    }
    // The row count has to be set before the fill, because setItem ignores cells outside the
    // table. The table takes ownership of the items.
    FTable->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < int(rows[std::size_t(r)].size()); ++c)
            FTable->setItem(r, c, new QTableWidgetItem(rows[std::size_t(r)][c]));
    FTable->resizeColumnsToContents();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FTable);
    layout->addWidget(buttons);
    resize(900, 400);
}

void TfrmUnitHistory::ShowFor(const std::optional<QString> &aSerial, const QString &sStoreFile, QWidget *aParent)
{
    if (sStoreFile.isEmpty()) {
        QMessageBox::information(aParent, QStringLiteral("Unit history"), QStringLiteral("The results store is off."));
        return;
    }
    if (!aSerial) {
        QMessageBox::information(
            aParent, QStringLiteral("Unit history"), QStringLiteral("The last run has no serial number."));
        return;
    }
    // A unit without stored runs is no error here: the dialog opens with headers only.
    std::vector<TStoredRun> runs;
    try {
        runs = TResultsStore(sStoreFile).UnitHistory(*aSerial);
    } catch (const Exception &e) {
        QMessageBox::warning(aParent, QStringLiteral("Unit history"), e.Message());
        return;
    }
    TfrmUnitHistory dialog(*aSerial, runs, aParent);
    dialog.exec();
}
