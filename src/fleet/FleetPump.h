#pragma once

// One station's outbox pumped into the fleet database: each pass takes the
// oldest waiting runs and sends them in batches, each batch in one server
// transaction (so each run is there whole or not at all, and sending it
// again adds nothing), and marks them in the station's store only after the
// server's COMMIT. A backlog goes out over up to ciLanes connections at
// once, one batch on each; those beyond the first are opened when a
// backlog is there and closed when it is gone. A batch the server refuses
// for its data is sent again run by run; a run refused on its own is set
// aside for the pump's life and named in the error, and the runs after it
// go on. It never drops a run. Each connection checks the server's schema
// when it is made. One thread at a time calls a pump; it owns its
// connections and its store.

#include "results/Outbox.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class TResultsStore;

class TFleetPump
{
public:
    // The most runs and rows (nodes, values, measurements) in one batch, and
    // the most batches (connections) at once.
    static constexpr int ciBatchRuns = 64;
    static constexpr int ciBatchRows = 20000;
    static constexpr int ciLanes = 2;

    // While aStop is set, a connection attempt or a statement in flight is
    // given up (see TPgConnection).
    TFleetPump(const QString &sConnection, const QString &sStoreFile, const std::atomic<bool> *aStop = nullptr);
    ~TFleetPump();
    TFleetPump(const TFleetPump &) = delete;
    TFleetPump &operator=(const TFleetPump &) = delete;

    enum EPass { fpSent, fpEmpty, fpFailed };
    struct TPass {
        EPass Result = fpEmpty; // fpSent: some runs went, even if others failed
        int Sent = 0; // runs taken off the outbox in this pass
        int Added = 0; // of those, the runs the server did not have yet
        QString Error; // the first error of the pass; empty when none
    };
    // Sends what waits, up to ciLanes batches; never raises.
    TPass Pass();
    // The outbox and what the station's uploaders last met; raises
    // Exception when the store cannot be read.
    TOutboxState State();
    // The server's schema version seen by the last connection made; 0: none.
    int ServerSchema() const { return FiServerSchema; }
    QString DisplayName() const { return FsDisplay; }

private:
    struct TLane;
    struct TLaneResult;

    TOutbox &Outbox();
    void CloseStore();
    void Connect(TLane &aLane);
    void Send(TLane &aLane, const std::vector<TOutboxRun> &aRuns, TLaneResult &aResult);
    void SendOneByOne(TLane &aLane, const std::vector<TOutboxRun> &aRuns, TLaneResult &aResult);
    TLaneResult RunLane(TLane &aLane, const std::vector<TOutboxRun> &aRuns);
    void Collect(const std::vector<TLaneResult> &aResults, TPass &aPass);

    QString FsConnection;
    QString FsDisplay;
    QString FsStoreFile;
    const std::atomic<bool> *FStop;
    std::unique_ptr<TResultsStore> FStore;
    std::unique_ptr<TOutbox> FOutbox;
    std::vector<std::unique_ptr<TLane>> FLanes;
    std::atomic<int> FiServerSchema { 0 };
    // Store keys of runs the server refused on their own.
    std::set<std::int64_t> FRefused;
};
