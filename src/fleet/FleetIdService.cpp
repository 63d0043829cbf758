/*
 * Hands out and registers pool numbers through the fleet database, falling back on an SQLite store
 * of the station when the connection is lost. Next and Register both run through OnServer, which
 * sends the waiting registrations before the new request and tries once more if a kept connection
 * broke. With FiBlock above 0, a successful Next replaces the holder's rows in id_block.
 * NextOffline later picks from those rows, and RegisterOffline moves a number from id_block to
 * id_offline, where it waits for SendAll.
 */
#include "FleetIdService.h"

#include "FleetIdPools.h"
#include "Pg.h"

#include "foundation/Msg.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QDateTime>
#include <QFileInfo>

#include <functional>
#include <optional>
#include <vector>

// --- the station's side: numbers held in advance, registrations waiting ---

class TFleetIdService::TBlockStore
{
public:
    explicit TBlockStore(const QString &sFileName)
        : FStore(sFileName)
    {
    }

    // What the server says the holder holds now: the number its unit has
    // and those held in advance.
    void Hold(
        const QString &sPool, const QString &sHolder, std::int64_t iUnit, const std::vector<std::int64_t> &aNumbers)
    {
        // The old rows go and the new ones come in one transaction, so a failure in between cannot
        // leave the holder with an empty or half-filled block. The delete also drops numbers held
        // earlier that the server no longer lists.
        TSqliteTransaction transaction(Db());
        TSqliteStatement drop(Db(), "DELETE FROM id_block WHERE pool = ? AND holder = ?");
        drop.Bind(1, sPool).Bind(2, sHolder).Run();
        TSqliteStatement add(Db(), "INSERT INTO id_block (pool, holder, number, handed_out) VALUES (?, ?, ?, ?)");
        // The unit's own number is the one row with handed_out 1, which is how HandOut tells it
        // from the spares.
        add.Bind(1, sPool).Bind(2, sHolder).Bind(3, iUnit).Bind(4, 1).Run();
        for (const std::int64_t number : aNumbers)
            add.Bind(1, sPool).Bind(2, sHolder).Bind(3, number).Bind(4, 0).Run();
        transaction.Commit();
    }

    // The number the holder's unit has, else the smallest one held; none
    // when nothing is held.
    std::optional<std::int64_t> HandOut(const QString &sPool, const QString &sHolder)
    {
        TSqliteTransaction transaction(Db());
        // A handed-out number sorts first, so asking again before it is registered gives the same
        // number. With 7 handed out and 8 and 9 spare, each call returns 7; once Take has removed
        // 7, the next call returns 8.
        TSqliteStatement pick(
            Db(), "SELECT number FROM id_block WHERE pool = ? AND holder = ? ORDER BY handed_out DESC, number LIMIT 1");
        if (!pick.Bind(1, sPool).Bind(2, sHolder).Step())
            return std::nullopt;
        const std::int64_t number = pick.Int(0);
        // The comparison yields 1 for the picked row and 0 for the holder's others, so one
        // statement keeps at most one number marked.
        TSqliteStatement mark(Db(), "UPDATE id_block SET handed_out = (number = ?) WHERE pool = ? AND holder = ?");
        mark.Bind(1, number).Bind(2, sPool).Bind(3, sHolder).Run();
        transaction.Commit();
        return number;
    }

    // Counts the handed-out number as well as the spares.
    int Held(const QString &sPool, const QString &sHolder)
    {
        TSqliteStatement count(Db(), "SELECT count(*) FROM id_block WHERE pool = ? AND holder = ?");
        count.Bind(1, sPool).Bind(2, sHolder).Step();
        return int(count.Int(0));
    }

    // tkNotHeld covers both a value from which IdNumber gets no number and a number missing from
    // this holder's block.
    enum ETake { tkQueued, tkDuplicate, tkNotHeld };
    // Registers a number the holder holds, to be sent to the server later.
    ETake Take(const QString &sPool, const QString &sHolder, const QString &sValue)
    {
        TSqliteTransaction transaction(Db());
        // Looks through the whole pool, not just this holder, and compares by IdKey rather than by
        // the text as typed. It comes before the block is touched, so a duplicate costs no held
        // number.
        TSqliteStatement waiting(Db(), "SELECT 1 FROM id_offline WHERE pool = ? AND id_key = ?");
        if (waiting.Bind(1, sPool).Bind(2, IdKey(sValue)).Step())
            return tkDuplicate;
        const std::optional<std::int64_t> number = IdNumber(sValue);
        if (!number)
            return tkNotHeld;
        // The delete is both the test for holding the number and its use. Done in the same
        // transaction as the insert below, it cannot use up a number without queueing its
        // registration.
        TSqliteStatement drop(Db(), "DELETE FROM id_block WHERE pool = ? AND holder = ? AND number = ?");
        drop.Bind(1, sPool).Bind(2, sHolder).Bind(3, *number).Run();
        // changes() reports on the latest insert, update or delete of this connection, so no other
        // such statement may come between the delete and this check.
        if (Changes() == 0)
            return tkNotHeld;
        TSqliteStatement queue(
            Db(), "INSERT INTO id_offline (pool, holder, value, id_key, registered_at) VALUES (?, ?, ?, ?, ?)");
        queue.Bind(1, sPool)
            .Bind(2, sHolder)
            .Bind(3, sValue)
            .Bind(4, IdKey(sValue))
            .Bind(5, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
            .Run();
        transaction.Commit();
        return tkQueued;
    }

    // One row of id_offline. Seq gives the sending order and is the key by which the row is
    // deleted.
    struct TWaiting {
        std::int64_t Seq = 0;
        TIdRequest Request;
        QString Value;
    };

    // Sends every waiting registration through aSend, oldest first, and
    // forgets each one the server has taken: under the store's write lock,
    // so two processes of the station never send one twice. A failure
    // keeps the rest (and, rolled back, those sent: sending one again finds
    // it registered by its own holder).
    void SendAll(const std::function<void(const TWaiting &)> &aSend)
    {
        // Usually none waits: the store's write lock is taken only for some.
        if (Waiting() == 0)
            return;
        // The count above was read without the lock, so another process may have emptied the queue
        // since. The rows are therefore read again in here, and finding none is harmless.
        TSqliteTransaction transaction(Db());
        // The rows are copied out first, so the deletes below do not change the table while it is
        // still being stepped through.
        std::vector<TWaiting> waiting;
        TSqliteStatement rows(Db(), "SELECT seq, pool, holder, value FROM id_offline ORDER BY seq");
        while (rows.Step()) {
            TWaiting w;
            w.Seq = rows.Int(0);
            w.Request.Pool = rows.Text(1);
            w.Request.Holder = rows.Text(2);
            w.Value = rows.Text(3);
            waiting.push_back(w);
        }
        TSqliteStatement forget(Db(), "DELETE FROM id_offline WHERE seq = ?");
        for (const TWaiting &w : waiting) {
            // Returning normally counts as taken, and the row is then deleted. To keep a
            // registration waiting, aSend has to throw, which also ends the loop and skips the
            // commit.
            aSend(w);
            forget.Bind(1, w.Seq).Run();
        }
        transaction.Commit();
    }

    int Waiting() { return int(Db().QueryInt("SELECT count(*) FROM id_offline")); }

private:
    TSqliteDb &Db() { return FStore.Database(); }
    int Changes() { return int(Db().QueryInt("SELECT changes()")); }

    TResultsStore FStore;
};

// --- the service ---

namespace {

QString Unreachable(const QString &sPool, const QString &sWhy)
{
    return IdPoolError(sPool, QStringLiteral("the fleet database cannot be reached (%1)").arg(sWhy));
}

} // namespace

// Without a store file the block size is forced to 0. The other methods rely on this: FiBlock
// above 0 means that Store() has a file to open and does not return null.
TFleetIdService::TFleetIdService(const QString &sConnection, const QString &sStoreFile, int iBlock)
    : FsConnection(sConnection)
    , FsStoreFile(sStoreFile)
    , FiBlock(sStoreFile.isEmpty() ? 0 : iBlock)
{
}

TFleetIdService::~TFleetIdService() = default;

TPgConnection &TFleetIdService::Connection()
{
    if (!FConn) {
        auto conn = std::make_unique<TPgConnection>(FsConnection);
        // The schema is checked before the connection is kept. If the check throws, FConn stays
        // empty and the next call connects and checks again.
        RequireIdSchema(*conn);
        FConn = std::move(conn);
    }
    return *FConn;
}

// aCall can run twice, and the first run may have taken effect on the server before the connection
// broke. Callers must allow for that, as Register does by counting its attempts.
template <class F> auto TFleetIdService::OnServer(F aCall)
{
    // Noted before Connection() can fill FConn. A kept connection may have gone stale while idle
    // and earns a second attempt; one made in this very call does not, so its loss goes straight
    // to the caller.
    const bool fresh = !FConn;
    try {
        TPgConnection &conn = Connection();
        // Waiting registrations go first, so the server knows the numbers used offline before it
        // answers the new request.
        SendOffline(conn);
        return aCall(conn);
    } catch (const EPg &e) {
        if (!e.ConnectionLost())
            throw;
        FConn.reset();
        if (fresh)
            throw;
    }
    TPgConnection &conn = Connection();
    SendOffline(conn);
    return aCall(conn);
}

// Without numbers held in advance a store that is not there has nothing
// waiting either, and is not made for that.
TFleetIdService::TBlockStore *TFleetIdService::Store()
{
    if (!FStore && !FsStoreFile.isEmpty() && (FiBlock > 0 || QFileInfo::exists(FsStoreFile)))
        FStore = std::make_unique<TBlockStore>(FsStoreFile);
    return FStore.get();
}

TIdAnswer TFleetIdService::Next(const TIdRequest &aRequest)
{
    TIdNextReply reply;
    try {
        reply = OnServer([&](TPgConnection &aConn) { return NextIdFromPool(aConn, aRequest, FiBlock); });
    } catch (const EPg &e) {
        if (!e.ConnectionLost())
            throw Exception(IdPoolError(aRequest.Pool, e.Message()));
        return NextOffline(aRequest, e.Message());
    } catch (const Exception &e) {
        throw Exception(IdPoolError(aRequest.Pool, e.Message()));
    }
    if (reply.PoolMissing)
        throw Exception(IdPoolError(aRequest.Pool, QStringLiteral("there is no such pool in the fleet database")));
    // Only a successful answer replaces the block; after any other one the numbers held before
    // stay available.
    if (FiBlock > 0 && reply.Answer.Kind == TIdAnswer::iaOk)
        Store()->Hold(aRequest.Pool, aRequest.Holder, reply.Answer.Number, reply.Block);
    return reply.Answer;
}

TIdAnswer TFleetIdService::Register(const TIdRequest &aRequest, const QString &sValue)
{
    TIdRegisterReply reply;
    // Counts how often the request itself was started. A break while connecting or while sending
    // the queue does not count, so a duplicate found on a first attempt stays a duplicate.
    int sent = 0;
    try {
        reply = OnServer([&](TPgConnection &aConn) {
            ++sent;
            return RegisterIdInPool(aConn, aRequest, sValue);
        });
    } catch (const EPg &e) {
        if (!e.ConnectionLost())
            throw Exception(IdPoolError(aRequest.Pool, e.Message()));
        return RegisterOffline(aRequest, sValue, e.Message());
    } catch (const Exception &e) {
        throw Exception(IdPoolError(aRequest.Pool, e.Message()));
    }
    if (reply.PoolMissing)
        throw Exception(IdPoolError(aRequest.Pool, QStringLiteral("there is no such pool in the fleet database")));
    // Sent again after the connection broke under the first attempt, the
    // registration may find that attempt's.
    if (sent > 1 && reply.Answer.Kind == TIdAnswer::iaDuplicate && reply.ThereHolder == aRequest.Holder
        && reply.ThereValue == sValue)
        reply.Answer.Kind = TIdAnswer::iaOk;
    return reply.Answer;
}

TIdAnswer TFleetIdService::NextOffline(const TIdRequest &aRequest, const QString &sWhy)
{
    // With FiBlock at 0 the store is not consulted, even if its file still has numbers from an
    // earlier setting. Store() may open that file all the same, but then only for registrations
    // that still wait.
    TBlockStore *store = FiBlock > 0 ? Store() : nullptr;
    const std::optional<std::int64_t> number = store ? store->HandOut(aRequest.Pool, aRequest.Holder) : std::nullopt;
    if (!number)
        throw Exception(Unreachable(aRequest.Pool, sWhy)
            + (store ? QStringLiteral("; this station holds none of its numbers in advance any more") : QString()));
    TMsg::Warning(QStringLiteral("%1; %2 is one of the numbers this station holds in advance (%3 held)")
                      .arg(Unreachable(aRequest.Pool, sWhy))
                      .arg(*number)
                      .arg(store->Held(aRequest.Pool, aRequest.Holder)));
    TIdAnswer answer;
    answer.Number = *number;
    return answer;
}

TIdAnswer TFleetIdService::RegisterOffline(const TIdRequest &aRequest, const QString &sValue, const QString &sWhy)
{
    // Without a block the switch gets tkNotHeld, so both cases end in the one exception below,
    // which names held numbers only if there is a store.
    TBlockStore *store = FiBlock > 0 ? Store() : nullptr;
    switch (store ? store->Take(aRequest.Pool, aRequest.Holder, sValue) : TBlockStore::tkNotHeld) {
    case TBlockStore::tkQueued:
        TMsg::Warning(QStringLiteral("%1; \"%2\" is registered on this station and goes to the server once it "
                                     "answers again")
                          .arg(Unreachable(aRequest.Pool, sWhy), sValue));
        return TIdAnswer();
    case TBlockStore::tkDuplicate:
        throw Exception(QStringLiteral("Duplicate \"%1\": registered on this station while ID pool \"%2\" could not "
                                       "be reached!")
                            .arg(sValue, aRequest.Pool));
    case TBlockStore::tkNotHeld:
        break;
    }
    throw Exception(Unreachable(aRequest.Pool, sWhy)
        + (store ? QStringLiteral("; until it is back only numbers this station holds in advance are registered")
                 : QString()));
}

void TFleetIdService::SendOffline(TPgConnection &aConn)
{
    TBlockStore *store = Store();
    if (store == nullptr)
        return;
    store->SendAll([&](const TBlockStore::TWaiting &aWaiting) {
        const TIdRegisterReply reply = RegisterIdInPool(aConn, aWaiting.Request, aWaiting.Value);
        // A missing pool or a foreign duplicate is logged, not thrown. SendAll then forgets the
        // row, so one refused registration neither blocks those behind it nor is reported again on
        // each call. A duplicate with the same holder and value is an earlier sending of this one
        // and passes silently.
        if (reply.PoolMissing)
            TMsg::Error(IdPoolError(aWaiting.Request.Pool,
                QStringLiteral("\"%1\", registered while the server could not be reached, is lost: there is no "
                               "such pool in the fleet database")
                    .arg(aWaiting.Value)));
        else if (reply.Answer.Kind == TIdAnswer::iaDuplicate
            && !(reply.ThereHolder == aWaiting.Request.Holder && reply.ThereValue == aWaiting.Value))
            TMsg::Error(IdPoolError(aWaiting.Request.Pool,
                QStringLiteral("\"%1\", registered on this station while the server could not be reached, is a "
                               "duplicate of \"%2\" at line %3, registered by %4")
                    .arg(aWaiting.Value, reply.ThereValue)
                    .arg(reply.Answer.Line)
                    .arg(reply.ThereHolder.isEmpty() ? QStringLiteral("the imported file") : reply.ThereHolder)));
    });
}

int TFleetIdService::SendOffline()
{
    try {
        // The call itself has nothing to do: OnServer sends the queue before running it, and
        // brings its reconnecting along.
        OnServer([](TPgConnection &) { return 0; });
    } catch (const EPg &e) {
        throw Exception(e.Message());
    }
    return Waiting();
}

int TFleetIdService::Waiting()
{
    TBlockStore *store = Store();
    return store ? store->Waiting() : 0;
}

TFleetIdPools::TFleetIdPools(const TFleetSettings &aSettings, const QString &sStoreFile)
{
    if (!aSettings.Enabled())
        return;
    FService = std::make_unique<TFleetIdService>(aSettings.Database, sStoreFile, aSettings.IdBlock);
    // Installed as a plain pointer; FService keeps the ownership.
    TIdPoolService::Install(FService.get());
}

TFleetIdPools::~TFleetIdPools()
{
    // Takes back only its own service, so one installed later by someone else stays. This runs
    // before FService is destroyed, so the installed pointer does not outlive the object.
    if (FService && TIdPoolService::Installed() == FService.get())
        TIdPoolService::Install(nullptr);
}
