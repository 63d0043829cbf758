#include "StationSettings.h"

#include "ResultsStore.h"

#include "engine/RunResults.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"

TStationSettings TStationSettings::Read()
{
    const TRegIO *reg = TRegIO::Instance();
    TStationSettings settings;
    settings.Station = reg->StationValue(QString(), QStringLiteral("Station"));
    settings.SerialVariable = reg->StationValue(QString(), QStringLiteral("SerialVariable"));
    settings.ResultsStore = reg->StationValue(QString(), QStringLiteral("ResultsStore"));
    const QString socket = reg->StationValue(QString(), QStringLiteral("Socket"));
    bool ok = true;
    if (!socket.isEmpty())
        settings.Socket = socket.toInt(&ok);
    if (!ok || settings.Socket < 0) {
        TMsg::Warning(QStringLiteral("Setting \"Socket\" is not a number of 0 or more, 0 is used"));
        settings.Socket = 0;
    }
    return settings;
}

QString TStationSettings::StoreFile() const
{
    if (ResultsStore.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return QString();
    return ResultsStore.isEmpty() ? TResultsStore::DefaultFileName() : ResultsStore;
}

void TStationSettings::ApplyTo(TRunRecorder &aRecorder) const
{
    aRecorder.SetStation(Station);
    aRecorder.SetSocket(Socket);
    aRecorder.SetSerialVariable(SerialVariable);
}
