#include "FleetPump.h"

#include "FleetSchema.h"
#include "FleetWriter.h"
#include "Pg.h"

#include "results/ResultsStore.h"

#include <QByteArray>

#include <atomic>
#include <csignal>

namespace {

// For the fault tests: "N" makes the process kill itself with SIGKILL right
// after its Nth COMMIT, before the station's store marks the runs.
void KillAfterCommitForTests()
{
    static const int killAfter = qEnvironmentVariableIntValue("TEVRIN_FLEET_KILL_AFTER_COMMIT");
    static std::atomic<int> commits { 0 };
    if (killAfter > 0 && ++commits >= killAfter)
        std::raise(SIGKILL);
}

// Refused for what the runs hold (a value the server cannot take, a broken
// constraint), not for the server's state: sending the same again fails the
// same way, so the batch is tried run by run.
bool RefusedForItsData(const EPg &e)
{
    return !e.ConnectionLost()
        && (e.SqlState().startsWith(QLatin1String("22")) || e.SqlState().startsWith(QLatin1String("23")));
}

std::vector<std::int64_t> RowIds(const std::vector<TOutboxRun> &aRuns)
{
    std::vector<std::int64_t> ids;
    ids.reserve(aRuns.size());
    for (const TOutboxRun &run : aRuns)
        ids.push_back(run.RowId);
    return ids;
}

} // namespace

TFleetPump::TFleetPump(const QString &sConnection, const QString &sStoreFile, const std::atomic<bool> *aStop)
    : FsConnection(sConnection)
    , FsDisplay(TPgConnection::DisplayName(sConnection))
    , FsStoreFile(sStoreFile)
    , FStop(aStop)
{
}

TFleetPump::~TFleetPump() = default;

TOutbox &TFleetPump::Outbox()
{
    if (!FOutbox) {
        FStore = std::make_unique<TResultsStore>(FsStoreFile);
        FOutbox = std::make_unique<TOutbox>(*FStore);
    }
    return *FOutbox;
}

TOutboxState TFleetPump::State()
{
    try {
        return Outbox().State();
    } catch (const Exception &) {
        // Opened afresh next time: the folder may be back.
        CloseStore();
        throw;
    }
}

void TFleetPump::Connect()
{
    if (FConn && FConn->IsOk())
        return;
    Disconnect();
    auto conn = std::make_unique<TPgConnection>(FsConnection, FStop);
    const int version = FleetSchemaVersion(*conn);
    FiServerSchema = version;
    const QString mismatch = FleetSchemaMismatch(version);
    if (!mismatch.isEmpty())
        throw Exception(
            QStringLiteral("Fleet database \"%1\": %2; the runs wait in the outbox").arg(FsDisplay, mismatch));
    FConn = std::move(conn);
    FWriter = std::make_unique<TFleetWriter>(*FConn);
}

void TFleetPump::Disconnect()
{
    FWriter.reset();
    FConn.reset();
}

void TFleetPump::Send(const std::vector<TOutboxRun> &aRuns, TPass &aPass)
{
    const int added = FWriter->Write(aRuns, KillAfterCommitForTests);
    Outbox().MarkUploaded(RowIds(aRuns));
    aPass.Added += added;
    aPass.Sent += int(aRuns.size());
}

void TFleetPump::SendOneByOne(const std::vector<TOutboxRun> &aRuns, TPass &aPass)
{
    for (const TOutboxRun &run : aRuns) {
        try {
            Send({ run }, aPass);
        } catch (const EPg &e) {
            if (!RefusedForItsData(e))
                throw;
            FRefused.insert(run.RowId);
            aPass.Result = fpFailed;
            aPass.Error = QStringLiteral("%1 (run %2 stays in the outbox)").arg(e.Message(), run.RunUuid);
        }
    }
}

void TFleetPump::CloseStore()
{
    FOutbox.reset();
    FStore.reset();
}

TFleetPump::TPass TFleetPump::Pass()
{
    TPass pass;
    try {
        const std::vector<TOutboxRun> runs = Outbox().Next(ciBatchRuns, ciBatchRows, FRefused);
        if (runs.empty())
            return pass;
        Connect();
        pass.Result = fpSent;
        try {
            Send(runs, pass);
        } catch (const EPg &e) {
            if (!RefusedForItsData(e))
                throw;
            SendOneByOne(runs, pass);
        }
    } catch (const EPg &e) {
        if (e.ConnectionLost() || !FConn || !FConn->IsOk())
            Disconnect();
        pass.Result = fpFailed;
        pass.Error = e.Message();
    } catch (const Exception &e) {
        // The store, or a server whose schema does not fit: both are
        // opened afresh next time.
        Disconnect();
        CloseStore();
        pass.Result = fpFailed;
        pass.Error = e.Message();
    }
    if (pass.Result == fpFailed) {
        try {
            Outbox().RecordError(pass.Error);
        } catch (const Exception &) {
            // The store itself is what failed; the error is still reported.
        }
    }
    return pass;
}
