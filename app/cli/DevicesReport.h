#pragma once

// "tevrin-cli devices": what a definition can name on this station, one
// section per kind of device, each saying why when its subsystem is not
// available here.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

class TPrinterSource;

struct TDeviceSection {
    QString fsKey; // the JSON member
    QString fsTitle; // the table heading
    QStringList Columns;
    std::vector<QStringList> Rows;
    // Non-empty: the subsystem is not available, and why.
    QString fsUnavailable;
};

// Serial ports the system lists, and every mapped device path that exists
// (pseudo-terminals are not listed by the system), with the COM number that
// names it: aPortMap first, else the default rule /dev/ttyS<n-1>.
TDeviceSection SerialSection(const QMap<QString, QString> &aPortMap);
// The COM number that names sPath, empty when none does.
QString ComForPath(const QString &sPath, const QMap<QString, QString> &aPortMap);
// The adapters as an "FTDI" declaration names them: "USB" + location id,
// serial number ("SN:"), description ("DS:").
TDeviceSection FtdiSection();
// Render and capture endpoints of the audio server as "AudioOutput" and
// "AudioInput" declarations name them (by description), with the default.
TDeviceSection AudioSection();
TDeviceSection PrinterSection(TPrinterSource &aPrinters);
TDeviceSection WindowSection();
// The automation server named by the settings group "Kalvor" (or the
// default name) on the session bus: running, activatable or missing.
TDeviceSection KalvorSection();

QString DevicesText(const std::vector<TDeviceSection> &aSections);
QByteArray DevicesJson(const std::vector<TDeviceSection> &aSections);
