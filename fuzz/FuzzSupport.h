#pragma once

// What the fuzz targets share: a broken promise stops the run as a crash,
// and a scratch folder for the files a reader takes from a shared folder.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace FuzzSupport {

inline void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

// A folder for the whole run, in memory where the system has one
// (/dev/shm), so writes, locks, syncs and renames stay cheap.
inline QString ScratchFolder()
{
    const QString shm = QStringLiteral("/dev/shm");
    static QTemporaryDir folder((QDir(shm).exists() ? shm : QDir::tempPath()) + QStringLiteral("/tevrin-fuzz-XXXXXX"));
    Check(folder.isValid());
    return folder.path();
}

} // namespace FuzzSupport
