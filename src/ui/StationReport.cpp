/*
 * Makes the results store's report, writes it as one page into the cache folder and returns the
 * path, or an empty string after a message box. Each call overwrites the same report.html.
 */
#include "ui/StationReport.h"

#include "report/Report.h"
#include "results/StationSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>

namespace {

const QString kCaption = QStringLiteral("Yield Report");

} // namespace

QString StationReportPage(QWidget *aParent)
{
    TReportRequest request;
    request.StoreFile = TStationSettings::Read().StoreFile();
    if (request.StoreFile.isEmpty()) {
        QMessageBox::information(aParent, kCaption, QStringLiteral("The results store is off."));
        return QString();
    }
    // A store of many runs takes a moment; the page says what it could not
    // read, so it is shown either way.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TReportOutcome outcome = MakeReport(request);
    // Override cursors stack: each set needs its own restore, so no return may come between the
    // two.
    QApplication::restoreOverrideCursor();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString file = folder + QStringLiteral("/report.html");
    QFile page(file);
    // The folder comes first, since open does not create it. The size check and the flush catch a
    // write that fails late, such as on a full disk.
    if (!QDir().mkpath(folder) || !page.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || page.write(outcome.Page) != outcome.Page.size() || !page.flush()) {
        QMessageBox::warning(
            aParent, kCaption, QStringLiteral("Cannot write \"%1\": %2").arg(file, page.errorString()));
        return QString();
    }
    return file;
}
