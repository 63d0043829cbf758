#include "FleetSettings.h"

#include "foundation/Msg.h"
#include "foundation/RegIO.h"

TFleetSettings TFleetSettings::Read()
{
    const TRegIO *reg = TRegIO::Instance();
    TFleetSettings settings;
    settings.Database = reg->StationValue(QString(), QStringLiteral("FleetDatabase"));
    const QString warning = reg->StationValue(QString(), QStringLiteral("FleetOutboxWarning"));
    bool ok = true;
    if (!warning.isEmpty())
        settings.OutboxWarning = warning.toInt(&ok);
    if (!ok || settings.OutboxWarning < 0) {
        TMsg::Warning(QStringLiteral("Setting \"FleetOutboxWarning\" is not a number of 0 or more, %1 is used")
                          .arg(ciDefaultOutboxWarning));
        settings.OutboxWarning = ciDefaultOutboxWarning;
    }
    return settings;
}
