/*
 * Finds the pool of an ID file by bringing its names and the settings' keys to one spelling, and
 * holds the process's pool service as a plain pointer.
 */
#include "engine/IdPools.h"

#include "foundation/RegIO.h"

#include <QDir>

namespace {

TIdPoolService *gService = nullptr;

// "\\Server\Share\IDs.txt" and "//server/share/ids.txt" are one file.
QString Comparable(const QString &sName)
{
    QString name = sName.trimmed();
    // Before cleanPath, which takes a backslash for a separator only on some platforms.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(name).toCaseFolded();
}

} // namespace

TIdPoolService *TIdPoolService::Installed()
{
    return gService;
}

void TIdPoolService::Install(TIdPoolService *aService)
{
    gService = aService;
}

std::vector<std::pair<QString, QString>> IdPoolMapping()
{
    return TRegIO::Instance()->LiteralGroup(QStringLiteral("FleetIds"));
}

QString IdPoolOf(const QString &sNamed, const QString &sResolved)
{
    const QString named = Comparable(sNamed);
    const QString resolved = sResolved.isEmpty() ? QString() : Comparable(sResolved);
    for (const auto &[file, pool] : IdPoolMapping()) {
        const QString key = Comparable(file);
        // The first match wins; a line with an empty pool is passed over, so a later one can still
        // match.
        if (!pool.isEmpty() && (key == named || key == resolved))
            return pool;
    }
    return QString();
}
