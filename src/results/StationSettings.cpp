/*
 * Reads the station's settings into a plain value, picks the store's file name from it and hands
 * the rest to a run recorder.
 */
#include "StationSettings.h"

#include "ResultsStore.h"

#include "engine/RunResults.h"
#include "foundation/RegIO.h"

TStationSettings TStationSettings::Read()
{
    const TRegIO *reg = TRegIO::Instance();
    TStationSettings settings;
    // The socket's settings group may name the station for its socket.
    settings.Station = reg->Station();
    settings.Socket = reg->Socket();
    settings.SerialVariable = reg->StationValue(QString(), QStringLiteral("SerialVariable"));
    settings.ResultsStore = reg->StationValue(QString(), QStringLiteral("ResultsStore"));
    return settings;
}

QString TStationSettings::StoreFile() const
{
    // "off" in any letter case gives an empty name, which TResultsWriter takes as no store. An
    // empty setting means the default file instead.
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
