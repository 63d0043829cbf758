/*
 * Builds the settings struct from the station's stored texts, putting a default in place of a
 * number that is unset, unreadable or negative.
 */
#include "FleetSettings.h"

#include "foundation/Msg.h"
#include "foundation/RegIO.h"

namespace {

// A number of 0 or more; unset: iDefault.
int Count(const QString &sName, int iDefault)
{
    const QString text = TRegIO::Instance()->StationValue(QString(), sName);
    // Starts true because an unset value skips toInt, so it yields the default without a warning.
    bool ok = true;
    const int value = text.isEmpty() ? iDefault : text.toInt(&ok);
    if (ok && value >= 0)
        return value;
    TMsg::Warning(QStringLiteral("Setting \"%1\" is not a number of 0 or more, %2 is used").arg(sName).arg(iDefault));
    return iDefault;
}

} // namespace

TFleetSettings TFleetSettings::Read()
{
    const TRegIO *reg = TRegIO::Instance();
    TFleetSettings settings;
    settings.Database = reg->StationValue(QString(), QStringLiteral("FleetDatabase"));
    settings.OutboxWarning = Count(QStringLiteral("FleetOutboxWarning"), ciDefaultOutboxWarning);
    settings.IdBlock = Count(QStringLiteral("FleetIdBlock"), 0);
    return settings;
}
