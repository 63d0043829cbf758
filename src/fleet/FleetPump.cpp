#include "FleetPump.h"

#include "FleetSchema.h"
#include "FleetWriter.h"
#include "Pg.h"

#include "results/ResultsStore.h"

#include <csignal>
#include <thread>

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

std::size_t Rows(const TOutboxRun &aRun)
{
    return aRun.Nodes.size() + aRun.Values.size() + aRun.Measurements.size();
}

// The runs in batches of at most ciBatchRuns runs and ciBatchRows rows (a
// run larger than that alone), at most ciLanes of them; the rest waits for
// the next pass.
std::vector<std::vector<TOutboxRun>> Batches(std::vector<TOutboxRun> &&aRuns)
{
    std::vector<std::vector<TOutboxRun>> batches;
    std::size_t rows = 0;
    for (TOutboxRun &run : aRuns) {
        const bool full = batches.empty() || int(batches.back().size()) >= TFleetPump::ciBatchRuns
            || rows + Rows(run) > std::size_t(TFleetPump::ciBatchRows);
        if (full && !batches.empty() && int(batches.size()) == TFleetPump::ciLanes)
            break;
        if (full) {
            batches.emplace_back();
            rows = 0;
        }
        rows += Rows(run);
        batches.back().push_back(std::move(run));
    }
    return batches;
}

} // namespace

struct TFleetPump::TLane {
    std::unique_ptr<TPgConnection> Conn;
    std::unique_ptr<TFleetWriter> Writer;
};

// What one lane did with its batch; marked by the pump afterwards.
struct TFleetPump::TLaneResult {
    std::vector<std::int64_t> Committed;
    std::vector<std::int64_t> Refused;
    int Added = 0;
    QString Error;
};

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

void TFleetPump::CloseStore()
{
    FOutbox.reset();
    FStore.reset();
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

void TFleetPump::Connect(TLane &aLane)
{
    if (aLane.Conn && aLane.Conn->IsOk())
        return;
    aLane.Writer.reset();
    aLane.Conn.reset();
    auto conn = std::make_unique<TPgConnection>(FsConnection, FStop);
    const int version = FleetSchemaVersion(*conn);
    FiServerSchema = version;
    const QString mismatch = FleetSchemaMismatch(version);
    if (!mismatch.isEmpty())
        throw Exception(
            QStringLiteral("Fleet database \"%1\": %2; the runs wait in the outbox").arg(FsDisplay, mismatch));
    aLane.Conn = std::move(conn);
    aLane.Writer = std::make_unique<TFleetWriter>(*aLane.Conn);
}

void TFleetPump::Send(TLane &aLane, const std::vector<TOutboxRun> &aRuns, TLaneResult &aResult)
{
    aResult.Added += aLane.Writer->Write(aRuns, KillAfterCommitForTests);
    for (const TOutboxRun &run : aRuns)
        aResult.Committed.push_back(run.RowId);
}

void TFleetPump::SendOneByOne(TLane &aLane, const std::vector<TOutboxRun> &aRuns, TLaneResult &aResult)
{
    for (const TOutboxRun &run : aRuns) {
        try {
            Send(aLane, { run }, aResult);
        } catch (const EPg &e) {
            if (!RefusedForItsData(e))
                throw;
            aResult.Refused.push_back(run.RowId);
            aResult.Error = QStringLiteral("%1 (run %2 stays in the outbox)").arg(e.Message(), run.RunUuid);
        }
    }
}

// On the lane's own thread: connects when needed and sends the batch.
TFleetPump::TLaneResult TFleetPump::RunLane(TLane &aLane, const std::vector<TOutboxRun> &aRuns)
{
    TLaneResult result;
    try {
        Connect(aLane);
        try {
            Send(aLane, aRuns, result);
        } catch (const EPg &e) {
            if (!RefusedForItsData(e))
                throw;
            SendOneByOne(aLane, aRuns, result);
        }
    } catch (const Exception &e) {
        // A lost connection, or a server whose schema does not fit: the
        // lane connects afresh next time.
        const auto *pg = dynamic_cast<const EPg *>(&e);
        if (pg == nullptr || pg->ConnectionLost() || !aLane.Conn || !aLane.Conn->IsOk()) {
            aLane.Writer.reset();
            aLane.Conn.reset();
        }
        result.Error = e.Message();
    }
    return result;
}

// Every run a lane committed is marked, in one transaction of the store.
void TFleetPump::Collect(const std::vector<TLaneResult> &aResults, TPass &aPass)
{
    std::vector<std::int64_t> committed;
    for (const TLaneResult &result : aResults) {
        committed.insert(committed.end(), result.Committed.begin(), result.Committed.end());
        FRefused.insert(result.Refused.begin(), result.Refused.end());
        aPass.Added += result.Added;
        if (aPass.Error.isEmpty())
            aPass.Error = result.Error;
    }
    if (!committed.empty()) {
        Outbox().MarkUploaded(committed);
        aPass.Sent = int(committed.size());
    }
    aPass.Result = committed.empty() && !aPass.Error.isEmpty() ? fpFailed : fpSent;
}

TFleetPump::TPass TFleetPump::Pass()
{
    TPass pass;
    try {
        std::vector<std::vector<TOutboxRun>> batches
            = Batches(Outbox().Next(ciBatchRuns * ciLanes, ciBatchRows * ciLanes, FRefused));
        if (batches.empty())
            return pass;
        // The lanes beyond the first live while a backlog lasts.
        FLanes.resize(std::max<std::size_t>(1, batches.size()));
        for (std::unique_ptr<TLane> &lane : FLanes) {
            if (!lane)
                lane = std::make_unique<TLane>();
        }
        std::vector<TLaneResult> results(batches.size());
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < batches.size(); ++i)
            helpers.emplace_back([&, i] { results[i] = RunLane(*FLanes[i], batches[i]); });
        results[0] = RunLane(*FLanes[0], batches[0]);
        for (std::thread &helper : helpers)
            helper.join();
        Collect(results, pass);
    } catch (const Exception &e) {
        // The store: opened afresh next time.
        CloseStore();
        pass.Result = fpFailed;
        pass.Error = e.Message();
    }
    if (!pass.Error.isEmpty()) {
        try {
            Outbox().RecordError(pass.Error);
        } catch (const Exception &) {
            // The store itself is what failed; the error is still reported.
        }
    }
    return pass;
}
