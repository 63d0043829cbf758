/*
 * Carries out the fleet subcommands: each entry point checks its preconditions, does the work over
 * a server connection or the station's results store, and maps the outcome to ceOk or ceFleet.
 * Errors known beforehand and caught exceptions both end in Failed(), so callers can return its
 * value directly. The store file is tested for existence before it is opened here. Uploading
 * drives a pump in a loop and afterwards sends ID registrations from the same store file, and both
 * must be finished for success.
 */
#include "FleetCommands.h"

#include "CliSession.h"

#include "devices/system/IdFileStore.h"
#include "fleet/Backoff.h"
#include "fleet/FleetIdPools.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetPump.h"
#include "fleet/FleetSchema.h"
#include "fleet/FleetUploader.h"
#include "fleet/Pg.h"
#include "results/Outbox.h"
#include "results/ResultsStore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void PrintLine(const QString &sLine)
{
    // fputs takes the text as it is, so a percent sign in a name or an error is not read as a
    // format.
    std::fputs(qPrintable(sLine + QLatin1Char('\n')), stdout);
}

int Failed(const QString &sError)
{
    // The message goes in as an argument, never as the format string, and the fixed return value
    // lets a caller write "return Failed(...)".
    std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(sError));
    return ceFleet;
}

QString NoFleet()
{
    return QStringLiteral("no fleet database: set \"FleetDatabase\" in the settings or give --fleet");
}

} // namespace

int FleetMigrate(const TFleetSettings &aSettings)
{
    if (!aSettings.Enabled())
        return Failed(NoFleet());
    try {
        TPgConnection conn(aSettings.Database);
        const TFleetMigrateResult result = MigrateFleet(conn, FleetSqlFolder());
        // Equal versions mean no step was applied. Going from 3 to 5 prints "schema version 5 (was
        // 3)".
        if (result.From == result.To)
            PrintLine(QStringLiteral("Fleet database \"%1\": schema version %2, nothing to do")
                          .arg(conn.DisplayName())
                          .arg(result.To));
        else
            PrintLine(QStringLiteral("Fleet database \"%1\": schema version %2 (was %3)")
                          .arg(conn.DisplayName())
                          .arg(result.To)
                          .arg(result.From));
    } catch (const Exception &e) {
        return Failed(e.Message());
    }
    return ceOk;
}

namespace {

// The station's outbox as `fleet status` prints it; raises Exception.
QStringList OutboxLines(const QString &sStoreFile)
{
    // With no store file this default-constructed state is what the lines below describe.
    TOutboxState state;
    // Looking must not create a store.
    if (QFileInfo::exists(sStoreFile)) {
        // The store lives only in this block, so it is closed again before the ID service opens
        // the same file further down.
        TResultsStore store(sStoreFile);
        state = TOutbox(store).State();
    }
    TFleetStatus status;
    status.Waiting = state.Waiting;
    QStringList lines { TFleetUploader::StatusText(status),
        QStringLiteral("Store: ") + QFileInfo(sStoreFile).absoluteFilePath() };
    if (state.Waiting > 0)
        lines << QStringLiteral("Oldest waiting: %1 (run %2)").arg(state.OldestStart, state.OldestUuid);
    lines << (state.LastError.isEmpty() ? QStringLiteral("Last error: none")
                                        : QStringLiteral("Last error: %1 (%2)").arg(state.LastError, state.ErrorAt));
    lines << QStringLiteral("Last upload: ")
            + (state.UploadedAt.isEmpty() ? QStringLiteral("never") : state.UploadedAt);
    // Only the local count is wanted, so the service gets an empty database name. The file is
    // tested again for the same reason as above.
    const int ids = QFileInfo::exists(sStoreFile) ? TFleetIdService(QString(), sStoreFile, 0).Waiting() : 0;
    if (ids > 0)
        lines << QStringLiteral("Fleet ID pools: %1 registrations waiting").arg(ids);
    return lines;
}

// The IDs registered while the server could not be reached, sent now;
// false when some still wait.
bool SendIdRegistrations(const TFleetSettings &aSettings, const QString &sStoreFile)
{
    TFleetIdService service(aSettings.Database, sStoreFile, 0);
    try {
        const int before = service.Waiting();
        // Nothing waiting counts as success and prints nothing, so stations without ID pools see
        // no extra line.
        if (before == 0)
            return true;
        const int waiting = service.SendOffline();
        // The number sent is the difference of two counts: 5 before and 2 still waiting prints "3
        // registrations sent, 2 waiting".
        PrintLine(
            QStringLiteral("Fleet ID pools: %1 registrations sent, %2 waiting").arg(before - waiting).arg(waiting));
        return waiting == 0;
    } catch (const Exception &e) {
        std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(e.Message()));
        return false;
    }
}

QString StoreOff()
{
    return QStringLiteral("the results store is off: this station keeps no runs to forward");
}

} // namespace

int FleetStatus(const TFleetSettings &aSettings, const QString &sStoreFile)
{
    // An empty path is how the caller says that the store is switched off; a path to a missing
    // file is a different case and is reported as an outbox.
    if (sStoreFile.isEmpty())
        return Failed(StoreOff());
    try {
        // The outbox is printed before the database setting is checked, so a station without a
        // fleet database still sees its local state, though the exit status is then ceFleet.
        for (const QString &line : OutboxLines(sStoreFile))
            PrintLine(line);
    } catch (const Exception &e) {
        return Failed(e.Message());
    }
    if (!aSettings.Enabled())
        return Failed(NoFleet());
    try {
        TPgConnection conn(aSettings.Database);
        const int version = FleetSchemaVersion(conn);
        PrintLine(QStringLiteral("Server: \"%1\", schema version %2 (this Tevrin needs %3 to %4)")
                      .arg(conn.DisplayName())
                      .arg(version)
                      .arg(ciFleetUploadSchema)
                      .arg(ciFleetSchemaVersion));
        // The versions are already printed at this point, so the mismatch on standard error can be
        // read beside them.
        const QString mismatch = FleetSchemaMismatch(version);
        if (!mismatch.isEmpty())
            return Failed(mismatch);
    } catch (const Exception &e) {
        return Failed(e.Message());
    }
    return ceOk;
}

int FleetUpload(const TFleetSettings &aSettings, const QString &sStoreFile, int iWaitSeconds)
{
    if (sStoreFile.isEmpty())
        return Failed(StoreOff());
    if (!aSettings.Enabled())
        return Failed(NoFleet());
    // Runs and ID registrations are both kept in the store file, so without it neither has
    // anything to send.
    if (!QFileInfo::exists(sStoreFile)) {
        PrintLine(QStringLiteral("Fleet: 0 runs sent, 0 waiting"));
        return ceOk;
    }
    TFleetPump pump(aSettings.Database, sStoreFile);
    TBackoff backoff;
    QElapsedTimer clock;
    clock.start();
    std::int64_t sent = 0;
    QString lastError;
    while (true) {
        const TFleetPump::TPass pass = pump.Pass();
        sent += pass.Sent;
        if (pass.Result == TFleetPump::fpEmpty)
            break;
        // A pass without an error that did not report fpEmpty may have more to send, so the next
        // one follows at once.
        if (pass.Error.isEmpty())
            continue;
        // A repeated error is printed once. lastError also survives error-free passes, so the same
        // text coming back later stays quiet.
        if (pass.Error != lastError)
            std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(pass.Error));
        lastError = pass.Error;
        // A pass that failed after sending something made progress, so it is retried without using
        // up a backoff delay.
        if (pass.Sent > 0)
            continue;
        const double delay = backoff.Next();
        // The loop ends when the next sleep would overrun the limit, not after it has. With a
        // limit of 10 s, 8500 ms elapsed and a delay of 2 s, 10500 exceeds 10000 and it stops. A
        // limit of 0 gives up on the first positive delay. The qint64 cast keeps the product from
        // overflowing int.
        if (clock.elapsed() + qint64(delay * 1000.0) > qint64(iWaitSeconds) * 1000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(qint64(delay * 1000.0)));
    }
    int waiting = 0;
    try {
        // The count is read afresh from the store, because the loop can end with runs still
        // waiting.
        waiting = pump.State().Waiting;
    } catch (const Exception &e) {
        return Failed(e.Message());
    }
    PrintLine(QStringLiteral("Fleet: %1 runs sent, %2 waiting").arg(sent).arg(waiting));
    // Registrations are tried even when runs are left over, and either kind still waiting makes
    // the status ceFleet.
    const bool idsSent = SendIdRegistrations(aSettings, sStoreFile);
    return waiting == 0 && idsSent ? int(ceOk) : int(ceFleet);
}

int FleetIdsImport(const TFleetSettings &aSettings, const QString &sFile, const QString &sPool)
{
    if (!aSettings.Enabled())
        return Failed(NoFleet());
    try {
        // The file is read and parsed before the connection is opened, so a bad file never reaches
        // the server.
        const TIdPoolContent content = IdFile::PoolContent(IdFile::ReadLines(sFile), sFile);
        TPgConnection conn(aSettings.Database);
        ImportIdPool(conn, sPool, content);
        PrintLine(QStringLiteral("ID pool \"%1\": %2 IDs of \"%3\" imported into the fleet database \"%4\"")
                      .arg(sPool)
                      .arg(content.Entries.size())
                      .arg(sFile, conn.DisplayName()));
    } catch (const EMsg &e) {
        // EMsg gives its text through Text() and Exception through Message(), hence the two
        // handlers.
        return Failed(e.Text());
    } catch (const Exception &e) {
        return Failed(e.Message());
    }
    return ceOk;
}

int FleetIdsExport(const TFleetSettings &aSettings, const QString &sPool, const QString &sFile)
{
    if (!aSettings.Enabled())
        return Failed(NoFleet());
    QByteArray bytes;
    try {
        TPgConnection conn(aSettings.Database);
        // The whole file is built in memory first, so a failing export writes nothing to either
        // target.
        bytes = IdFile::PoolFile(ExportIdPool(conn, sPool));
    } catch (const Exception &e) {
        return Failed(e.Message());
    }
    if (sFile.isEmpty()) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        // Standard output is buffered and a write error may show only when the buffer is emptied,
        // so the flush happens here, where it can still become an exit status.
        return std::fflush(stdout) == 0 ? int(ceOk) : Failed(QStringLiteral("cannot write standard output"));
    }
    // The old file stays whole until the new one is.
    QSaveFile file(sFile);
    // The order matters: only commit() replaces sFile. If opening fails or the write is short, the
    // chain stops before it and the temporary file is dropped with the object.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Failed(QStringLiteral("Cannot write file \"%1\". %2").arg(sFile, file.errorString()));
    return ceOk;
}
