#include "FleetCommands.h"

#include "CliSession.h"

#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"

#include <cstdio>

namespace {

void PrintLine(const QString &sLine)
{
    std::fputs(qPrintable(sLine + QLatin1Char('\n')), stdout);
}

int Failed(const QString &sError)
{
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
