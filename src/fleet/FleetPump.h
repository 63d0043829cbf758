#pragma once

// One station's outbox pumped into the fleet database, a batch at a time:
// it connects when it has no connection, checks the server's schema on each
// new connection, sends the oldest waiting runs in one server transaction
// (so each of them is there whole or not at all, and sending them again
// adds nothing) and marks them in the station's store only after the
// server's COMMIT. A batch the server refuses for its data is sent again
// run by run; a run refused on its own is set aside for the pump's life and
// named in the error, and the runs after it go on. It never drops a run.
// One thread at a time uses a pump; it owns its connection and its store.

#include "results/Outbox.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

class TFleetWriter;
class TPgConnection;
class TResultsStore;

class TFleetPump
{
public:
    // The most runs and rows (nodes, values, measurements) in one batch.
    static constexpr int ciBatchRuns = 64;
    static constexpr int ciBatchRows = 20000;

    // While aStop is set, a connection attempt or a statement in flight is
    // given up (see TPgConnection).
    TFleetPump(const QString &sConnection, const QString &sStoreFile, const std::atomic<bool> *aStop = nullptr);
    ~TFleetPump();
    TFleetPump(const TFleetPump &) = delete;
    TFleetPump &operator=(const TFleetPump &) = delete;

    enum EPass { fpSent, fpEmpty, fpFailed };
    struct TPass {
        EPass Result = fpEmpty;
        int Sent = 0; // runs taken off the outbox in this pass
        int Added = 0; // of those, the runs the server did not have yet
        QString Error; // fpFailed: why
    };
    // Sends one batch; never raises.
    TPass Pass();
    // The outbox and what the station's uploaders last met; raises
    // Exception when the store cannot be read.
    TOutboxState State();
    // The server's schema version seen on the current connection; 0: none.
    int ServerSchema() const { return FiServerSchema; }
    QString DisplayName() const { return FsDisplay; }

private:
    TOutbox &Outbox();
    void Connect();
    void Send(const std::vector<TOutboxRun> &aRuns, TPass &aPass);
    void SendOneByOne(const std::vector<TOutboxRun> &aRuns, TPass &aPass);
    void CloseStore();
    void Disconnect();

    QString FsConnection;
    QString FsDisplay;
    QString FsStoreFile;
    const std::atomic<bool> *FStop;
    std::unique_ptr<TResultsStore> FStore;
    std::unique_ptr<TOutbox> FOutbox;
    std::unique_ptr<TPgConnection> FConn;
    std::unique_ptr<TFleetWriter> FWriter;
    int FiServerSchema = 0;
    // Store keys of runs the server refused on their own.
    std::set<std::int64_t> FRefused;
};
