#pragma once

// The fleet database's ID pools (schema version 2), each call one server
// transaction: the server decides, under the pool's row lock, which number
// a holder gets and whether an ID is registered already (see the migration
// 002_id_pools.sql). Values travel as parameters only. Raises EPg for what
// the server or libpq says and Exception for a pool that is missing.

#include "engine/IdPools.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class TPgConnection;

// The oldest schema that has the pools.
inline constexpr int ciFleetIdSchema = 2;

// How IDs are compared: without regard to letter case, as the ID files'
// stations compare them.
QString IdKey(const QString &sValue);
// The ID as a whole number, as the ID files read their lines.
std::optional<std::int64_t> IdNumber(const QString &sValue);

// Raises Exception when the server's schema has no pools, or is newer than
// this program knows.
void RequireIdSchema(TPgConnection &aConn);

struct TIdNextReply {
    TIdAnswer Answer;
    bool PoolMissing = false;
    std::vector<std::int64_t> Block; // the numbers the holder holds in advance
};
// The next number for the holder; with iBlock above 0 the holder holds that
// many more in advance.
TIdNextReply NextIdFromPool(TPgConnection &aConn, const TIdRequest &aRequest, int iBlock);

struct TIdRegisterReply {
    TIdAnswer Answer;
    bool PoolMissing = false;
    QString ThereHolder; // iaDuplicate: who registered the ID that is there
    QString ThereValue;
};
TIdRegisterReply RegisterIdInPool(TPgConnection &aConn, const TIdRequest &aRequest, const QString &sValue);

// A new pool with the content of an ID file, all of it or nothing; raises
// Exception for a pool that exists already or an ID the content holds twice.
void ImportIdPool(TPgConnection &aConn, const QString &sPool, const TIdPoolContent &aContent);
// What the pool holds now, entries in the order of their lines.
TIdPoolContent ExportIdPool(TPgConnection &aConn, const QString &sPool);

// "ID pool "boards": ...".
QString IdPoolError(const QString &sPool, const QString &sReason);
