#pragma once

// The ID pools of the fleet database as the devices ask them: one
// connection, kept for the life of the service and made anew when the
// server dropped it, on the thread that asks (the main thread). When the
// server cannot be reached a step fails with an error that names the pool,
// unless the station holds numbers in advance (setting "FleetIdBlock", in
// its results store): then GetNextID hands those out, RegisterID takes only
// those, and the registrations go to the server, oldest first, as soon as
// it answers again. The server's unique key still refuses a duplicate; such
// a registration is reported as an error then.

#include "engine/IdPools.h"
#include "fleet/FleetSettings.h"

#include <QString>

#include <memory>

class TPgConnection;
class TResultsStore;

class TFleetIdService : public TIdPoolService
{
public:
    // sStoreFile: the station's results store; empty: none, and no numbers
    // held in advance.
    TFleetIdService(const QString &sConnection, const QString &sStoreFile, int iBlock);
    ~TFleetIdService() override;
    TFleetIdService(const TFleetIdService &) = delete;
    TFleetIdService &operator=(const TFleetIdService &) = delete;

    TIdAnswer Next(const TIdRequest &aRequest) override;
    TIdAnswer Register(const TIdRequest &aRequest, const QString &sValue) override;

    // Sends the registrations made while the server could not be reached;
    // the number still waiting. Raises Exception when the server cannot be
    // reached.
    int SendOffline();
    // The registrations waiting, asking only the station's store.
    int Waiting();

private:
    class TBlockStore;

    // The connection, made (and its schema checked) when there is none.
    TPgConnection &Connection();
    // Runs aCall on the connection, once more on a new one when the server
    // had dropped the old one; raises EPg when it cannot be reached.
    template <class F> auto OnServer(F aCall);
    void SendOffline(TPgConnection &aConn);
    TBlockStore *Store();
    TIdAnswer NextOffline(const TIdRequest &aRequest, const QString &sWhy);
    TIdAnswer RegisterOffline(const TIdRequest &aRequest, const QString &sValue, const QString &sWhy);

    QString FsConnection;
    QString FsStoreFile;
    int FiBlock;
    std::unique_ptr<TPgConnection> FConn;
    std::unique_ptr<TBlockStore> FStore;
};

// The station's ID pools for its devices while this lives: the service
// made from the fleet settings and installed; none without a fleet.
class TFleetIdPools
{
public:
    // sStoreFile: the station's results store (empty: off).
    TFleetIdPools(const TFleetSettings &aSettings, const QString &sStoreFile);
    ~TFleetIdPools();
    TFleetIdPools(const TFleetIdPools &) = delete;
    TFleetIdPools &operator=(const TFleetIdPools &) = delete;

private:
    std::unique_ptr<TFleetIdService> FService;
};
