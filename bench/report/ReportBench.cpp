// The yield and measurement report over 1,000,000 measurements (10,000 runs
// of 100 measurements in 10 steps, three per cent of them failing, a tenth
// of the units tested again), each figure beside its baseline in the same
// run:
//
// - the report from the station's store, against a bare scan of the same
//   measurements (count and sum of every value). Target: <= 1 s.
// - the same from the fleet database (with TEVRIN_TEST_FLEET or the
//   connection string as the first argument: a database "tevrin_report_bench"
//   is made there and filled by the fleet uploader). Target: <= 1 s.
// - the page loaded and drawn in headless Chromium (a screenshot), beyond an
//   empty page in the same run. Target: <= 0.5 s.
// - the page's size. Target: < 1 MB.
//
// The store is kept beside the program and made again only when it is not
// there; each time is the best of five.

#include "fleet/FleetPump.h"
#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"
#include "foundation/Uuid7.h"
#include "report/Report.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Synthetic runs are written to a SQLite store, and the report made from it is timed against a
// plain scan; the same store can then fill a fleet database for the same pair of timings. The
// order in main matters: the store has to exist before anything is measured, and the page drawn in
// the browser at the end is the one StoreFigures returned, not the fleet's. Without a server or a
// browser a "not measured" line takes the place of the figures and the program goes on.
constexpr int ciRuns = 10000;
constexpr int ciSteps = 10;
constexpr int ciPerStep = 10;
constexpr int ciRepeats = 5;

// One synthetic run, built whole in the constructor, so that ForEachNode only hands out pointers
// into its members. The random generator is shared by all runs, so a run's values depend on how
// many were built before it.
class TBenchRun : public TRunRecord
{
public:
    TBenchRun(int iRun, QRandomGenerator &aRandom)
    {
        FSummary.RunUuid = NewUuid7();
        FSummary.Definition = QStringLiteral("/station/board.tvd");
        FSummary.Label = QStringLiteral("Board");
        FSummary.Version = QStringLiteral("3.1");
        FSummary.DefinitionSha256 = QStringLiteral("0f").repeated(32);
        FSummary.Operator = QStringLiteral("QA");
        FSummary.Station = iRun % 2 == 0 ? QStringLiteral("EOL-1") : QStringLiteral("EOL-2");
        // A tenth of the units come back for a second attempt.
        FSummary.Serial = QStringLiteral("SN-%1").arg(iRun % 10 == 9 ? iRun - 5 : iRun, 6, 10, QLatin1Char('0'));
        // Runs start 20 s apart and last 18 s, so they don't overlap. The last, number 9999,
        // starts 199,980 s after the first, on 3 June at 13:33.
        FSummary.Start = QDateTime(QDate(2026, 6, 1), QTime(6, 0), QTimeZone(7200)).addSecs(iRun * 20);
        FSummary.Duration = 18.0;
        bool failed = false;
        for (int s = 0; s < ciSteps; ++s) {
            std::vector<TMeasurement> step;
            bool stepFailed = false;
            for (int m = 0; m < ciPerStep; ++m) {
                // Step 3, measurement 4 has the centre 35; over the whole run the centres go from
                // 1 to 100.
                const double centre = 1.0 + s * 10 + m;
                // Box-Muller: two uniform numbers make a normal one with a deviation of 1 % of the
                // centre. generateDouble can return 0 but not 1, so 1 minus it keeps the logarithm
                // away from zero.
                double value = centre
                    + std::sqrt(-2.0 * std::log(1.0 - aRandom.generateDouble()))
                        * std::cos(6.283185307179586 * aRandom.generateDouble()) * 0.01 * centre;
                // The limits are five deviations away, so failures come nearly all from here: for
                // the centre 35 the value becomes 42, beyond 36.75. One chance in 3333 over 100
                // measurements makes about 3 % of the runs fail.
                if (aRandom.bounded(3333) == 0)
                    value = centre * 1.2;
                const bool passed = std::abs(value - centre) <= 0.05 * centre;
                stepFailed = stepFailed || !passed;
                step.push_back(
                    TMeasurement::Range(QString::number(value, 'g', 6), value, 0.95 * centre, 1.05 * centre, passed)
                        .WithName(QStringLiteral("M%1").arg(s * ciPerStep + m))
                        .WithUnit(QStringLiteral("V")));
            }
            // FFailed and FSteps are parallel, one entry per step in the same order; ForEachNode
            // reads both with the same index.
            FFailed.push_back(stepFailed);
            failed = failed || stepFailed;
            FSteps.push_back(std::move(step));
        }
        FSummary.Outcome = failed ? QStringLiteral("failed") : QStringLiteral("passed");
    }
    const TRunSummary &Summary() const override { return FSummary; }
    void ForEachNode(const std::function<void(const TRecordedNode &)> &aVisit) const override
    {
        // One node object is reused for all visits, and its pointers lead into this run, so a
        // visitor has to copy what it keeps. What the loop doesn't set stays as the root had it:
        // each step also reports a start of 0 and 18000 ms.
        TRecordedNode node;
        node.Values = &FValues;
        node.Measurements = &FNone;
        node.Number = QStringLiteral("1.");
        node.Caption = QStringLiteral("Board");
        node.State = QStringLiteral("ok");
        node.StartedMs = 0;
        node.ElapsedMs = 18000;
        aVisit(node);
        for (int s = 0; s < ciSteps; ++s) {
            node.Number = QStringLiteral("1.%1.").arg(s + 1);
            node.Caption = QStringLiteral("Step %1").arg(s + 1);
            node.Step = true;
            node.State = FFailed[std::size_t(s)] ? QStringLiteral("failed") : QStringLiteral("ok");
            node.Measurements = &FSteps[std::size_t(s)];
            aVisit(node);
        }
    }

private:
    TRunSummary FSummary;
    std::vector<std::vector<TMeasurement>> FSteps;
    std::vector<bool> FFailed;
    TLoggedValues FValues;
    std::vector<TMeasurement> FNone;
};

double BestSeconds(const std::function<void()> &aWork)
{
    // Higher than any real time, so the first pass replaces it. Other load only adds time, so the
    // lowest of the passes is the closest to the work's own cost.
    double best = 1e9;
    for (int i = 0; i < ciRepeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        aWork();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

void MakeStore(const QString &sFile)
{
    // A store left half made has fewer runs and is made again. Only the number of runs is
    // compared: after a change to the generated values, delete the file by hand.
    if (QFile::exists(sFile) && TSqliteDb(sFile, false).QueryInt("SELECT count(*) FROM runs") == ciRuns)
        return;
    QFile::remove(sFile);
    std::printf("making the store (%d runs of %d measurements)...\n", ciRuns, ciSteps * ciPerStep);
    std::fflush(stdout);
    TResultsStore store(sFile);
    // Only the benchmark's own file: the station's writer syncs every run.
    store.Database().Exec("PRAGMA synchronous=OFF");
    // The fixed seed gives a remade store the same measurements; the run UUIDs are new.
    QRandomGenerator random(20260601);
    for (int i = 0; i < ciRuns; ++i)
        store.Store(TBenchRun(i, random));
}

const char *Verdict(bool bMet)
{
    return bMet ? "met" : "NOT met";
}

QByteArray ReportFrom(const TReportRequest &aRequest)
{
    const TReportOutcome outcome = MakeReport(aRequest);
    if (!outcome.Error.isEmpty())
        std::fprintf(stderr, "report: %s\n", qPrintable(outcome.Error));
    return outcome.Page;
}

QByteArray StoreFigures(const QString &sFile)
{
    TReportRequest request;
    request.StoreFile = sFile;
    QByteArray page;
    const double report = BestSeconds([&] { page = ReportFrom(request); });
    TSqliteDb db(sFile, false, true);
    // The sum makes SQLite read the value of each row; a count alone could be answered without
    // them.
    const double scan = BestSeconds([&] { db.QueryInt("SELECT count(*) + sum(value) FROM measurements"); });
    std::printf("report from the store, %d measurements: %.3f s; a bare scan of their values: %.3f s (target <= 1 "
                "s: %s)\n",
        ciRuns * ciSteps * ciPerStep, report, scan, Verdict(report <= 1.0));
    return page;
}

void FleetFigures(const QString &sServer, const QString &sStore)
{
    const QString name = QStringLiteral("tevrin_report_bench");
    // The name is appended as one more keyword, so sServer has to be in the keyword=value form,
    // not a URI.
    const QString database = sServer + QStringLiteral(" dbname=") + name;
    try {
        {
            // PostgreSQL has no IF NOT EXISTS for CREATE DATABASE, hence the count first, and
            // takes no parameter for the name, hence the text built from the constant. The block
            // ends this connection before the new database is opened.
            TPgConnection admin(sServer);
            if (admin.Exec("SELECT count(*) FROM pg_database WHERE datname = $1", TPgParams().Add(name)).Int(0, 0) == 0)
                admin.Exec(QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData());
        }
        TPgConnection conn(database);
        // Before the count below, which needs the runs table even in a database just created.
        MigrateFleet(conn, FleetSqlFolder());
        if (conn.Exec("SELECT count(*) FROM runs").Int(0, 0) != ciRuns) {
            std::printf("uploading the store to %s...\n", qPrintable(conn.DisplayName()));
            std::fflush(stdout);
            // The kept store may bear upload marks from filling another database; they are cleared
            // so that all its runs are sent to this one.
            TSqliteDb(sStore, false).Exec("UPDATE runs SET uploaded_at = NULL");
            TFleetPump pump(database, sStore);
            while (pump.Pass().Result == TFleetPump::fpSent) { }
        }
        // Fresh planner statistics after the bulk load, outside the timed work, so the report's
        // plans don't depend on whether autovacuum has come by yet.
        conn.Exec("ANALYZE");
        TReportRequest request;
        request.Fleet = database;
        const double report = BestSeconds([&] { ReportFrom(request); });
        const double scan = BestSeconds([&] { conn.Exec("SELECT count(*) + sum(value) FROM measurements"); });
        std::printf("report from the fleet database: %.3f s; a bare scan of the values there: %.3f s (target <= 1 s: "
                    "%s)\n",
            report, scan, Verdict(report <= 1.0));
    } catch (const Exception &e) {
        std::printf("report from the fleet database: not measured (%s)\n", qPrintable(e.Message()));
    }
}

QString Chromium()
{
    for (const char *name : { "chromium", "chromium-headless-shell", "chromium-browser" }) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// One start of the browser that loads the page and draws it into a PNG.
double Drawn(const QString &sBrowser, const QString &sPage, const QString &sFolder)
{
    // A new profile for each start, so no cache carries over from one page to the next and each
    // start pays the same set-up.
    QTemporaryDir profile;
    QStringList args { "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--window-size=1100,1400",
        "--user-data-dir=" + profile.path(), "--screenshot=" + sFolder + "/shot.png" };
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0)
        args << "--no-sandbox";
    QProcess browser;
    QElapsedTimer timer;
    timer.start();
    browser.start(sBrowser, args << QUrl::fromLocalFile(sPage).toString());
    // The time runs from the start of the process to its exit, so it includes the browser's own
    // start; the empty page is there to take that off.
    browser.waitForFinished(120000);
    return double(timer.nsecsElapsed()) / 1e9;
}

void BrowserFigures(const QByteArray &aPage, const QString &sFolder)
{
    std::printf("the page: %lld bytes (target < 1 MB: %s)\n", static_cast<long long>(aPage.size()),
        Verdict(aPage.size() < 1000000));
    const QString browser = Chromium();
    if (browser.isEmpty()) {
        std::printf("page drawn in Chromium: not measured (no chromium on PATH)\n");
        return;
    }
    const QString page = sFolder + QStringLiteral("/report.html");
    const QString empty = sFolder + QStringLiteral("/empty.html");
    {
        // The block closes both files, and so flushes them, before the browser reads them.
        QFile out(page);
        out.open(QIODevice::WriteOnly);
        out.write(aPage);
        QFile blank(empty);
        blank.open(QIODevice::WriteOnly);
        blank.write(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>empty</title></head><body></body></html>");
    }
    double bestPage = 1e9;
    double bestEmpty = 1e9;
    for (int i = 0; i < ciRepeats; ++i) {
        // The two pages take turns, so a slow spell of the machine touches both. Each keeps its
        // own best: 0.9 s and 0.6 s would give 0.3 s beyond the empty page.
        bestEmpty = std::min(bestEmpty, Drawn(browser, empty, sFolder));
        bestPage = std::min(bestPage, Drawn(browser, page, sFolder));
    }
    std::printf("page loaded and drawn in Chromium: %.3f s; an empty page: %.3f s; %.3f s beyond it (target <= 0.5 "
                "s: %s)\n",
        bestPage, bestEmpty, bestPage - bestEmpty, Verdict(bestPage - bestEmpty <= 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/report-bench");
    QDir().mkpath(folder);
    const QString store = folder + QStringLiteral("/results.sqlite");
    try {
        MakeStore(store);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    const QByteArray page = StoreFigures(store);
    // An argument wins over the environment variable.
    const QString server = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TEVRIN_TEST_FLEET");
    if (server.isEmpty())
        std::printf("report from the fleet database: not measured (no TEVRIN_TEST_FLEET and no argument)\n");
    else
        FleetFigures(server, store);
    BrowserFigures(page, folder);
    return 0;
}
