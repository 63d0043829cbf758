#include "FtdiDetector.h"

#include "engine/DeviceList.h"
#include "foundation/Format.h"

namespace {
TFtdiDetector *gDetector = nullptr;
}

TFtdiDetector *TFtdiDetector::Instance()
{
    if (!gDetector) {
        gDetector = new TFtdiDetector;
        // Chips plugged in later are found by the next load, not this one.
        TDeviceList::Instance()->AtRelease([] { InstanceRelease(); });
    }
    return gDetector;
}

void TFtdiDetector::InstanceRelease()
{
    delete gDetector;
    gDetector = nullptr;
}

bool TFtdiDetector::EnsureDeviceList()
{
    if (!fDeviceList) {
        if (!TFtdiD2xxBase::Available()) {
            FsErrorText = QStringLiteral("No FTDI driver not found!");
            return false;
        }
        fDeviceList = std::make_unique<TFtdiD2xxDeviceList>();
    }
    if (fDeviceList->Count() == 0)
        fDeviceList->Load();
    if (fDeviceList->Count() == 0) {
        FsErrorText = QStringLiteral("No FTDI devices available!");
        return false;
    }
    return true;
}

// The record index, or -1 with the error text set; sKey is what was looked for.
int TFtdiDetector::Lookup(const QString &aIdentification, QString &sKey)
{
    if (aIdentification.startsWith(QLatin1String("USB"))) {
        sKey = aIdentification.mid(3);
        const int index = fDeviceList->Find(sKey);
        if (index < 0)
            FsErrorText = Format(QStringLiteral("No FTDI device found at %s"), { aIdentification });
        return index;
    }
    const bool bySerial = aIdentification.startsWith(QLatin1String("SN:"));
    if (!bySerial && !aIdentification.startsWith(QLatin1String("DS:"))) {
        FsErrorText = QStringLiteral("Unknown port identification: ") + aIdentification;
        return -1;
    }
    sKey = aIdentification.mid(aIdentification.indexOf(QLatin1Char(':')) + 1);
    const qsizetype open = sKey.indexOf(QLatin1Char('"'));
    if (open >= 0) {
        const qsizetype close = sKey.indexOf(QLatin1Char('"'), open + 1);
        sKey = close < 0 ? sKey.mid(open + 1) : sKey.mid(open + 1, close - open - 1);
    }
    const int index = fDeviceList->Search(bySerial ? eiSerialNr : eiDescription, sKey);
    if (index < 0)
        FsErrorText = Format(QStringLiteral("No FTDI device found with [%s]"), { aIdentification });
    return index;
}

bool TFtdiDetector::Find(const QString &aIdentification)
{
    FsErrorText.clear();
    if (!EnsureDeviceList())
        return false;
    QString key;
    const int index = Lookup(aIdentification, key);
    if (index < 0)
        return false;
    const TFtdiDeviceInfo &record = fDeviceList->Item(index);
    FsDeviceSerialNo
        = QString::fromLatin1(record.SerialNumber, qsizetype(strnlen(record.SerialNumber, sizeof record.SerialNumber)));
    FdwUsbLocationId = record.LocId;
    FsDeviceIndication = record.LocId == 0 ? Format(QStringLiteral("USB3 [%s]"), { aIdentification })
                                           : Format(QStringLiteral("USB%.4x [%s]"), { record.LocId, aIdentification });
    return true;
}
