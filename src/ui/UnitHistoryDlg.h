#pragma once

// "Unit history": every run of one unit in the station's results store with
// its measurements, one row each, as a plain table.

#include "results/ResultsStore.h"

#include <QDialog>
#include <QString>

#include <vector>

class QTableWidget;

class TfrmUnitHistory : public QDialog
{
    Q_OBJECT
public:
    TfrmUnitHistory(const QString &sSerial, const std::vector<TStoredRun> &aRuns, QWidget *aParent = nullptr);

    QTableWidget *Table() const { return FTable; }

    // The serial of the run that ended last, read from sStoreFile; a box
    // says why when there is none to show.
    static void ShowFor(const std::optional<QString> &aSerial, const QString &sStoreFile, QWidget *aParent);

private:
    QTableWidget *FTable;
};
