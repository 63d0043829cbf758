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

// How a column reads in JSON: a text, a number (null when the cell is
// empty) or a flag (true when the cell is "yes").
enum EDeviceColumnType { dcText, dcNumber, dcFlag };

struct TDeviceColumn {
    TDeviceColumn(const QString &sName, EDeviceColumnType aType = dcText)
        : fsName(sName)
        , eType(aType)
    {
    }
    QString fsName; // the JSON member; upper-case, the table heading
    EDeviceColumnType eType;
};

// A declaration that names the device, with placeholders ("<name>") where
// the device cannot tell.
struct TDeviceDeclaration {
    QString fsType; // the type key of Device.Create(
    QString fsLine;
};

struct TDeviceRow {
    QStringList Cells; // one per column
    QStringList Ids; // the forms a declaration can name the device by, where there are several
    std::vector<TDeviceDeclaration> Declarations;
    QString fsHint; // what to do where no declaration can name it yet
};

struct TDeviceSection {
    QString fsKey; // the JSON member
    QString fsTitle; // the table heading
    std::vector<TDeviceColumn> Columns;
    std::vector<TDeviceRow> Rows;
    // Non-empty: the subsystem is not available, and why.
    QString fsUnavailable;
};

// Serial ports the system lists, and every mapped device path that exists
// (pseudo-terminals are not listed by the system), with the COM number that
// names it: aPortMap first, else the default rule /dev/ttyS<n-1>.
TDeviceSection SerialSection(const QMap<QString, QString> &aPortMap);
// The COM number that names sPath, empty when none does.
QString ComForPath(const QString &sPath, const QMap<QString, QString> &aPortMap);
// A serial port named by sCom ("COM5", or empty): its RS232 and Instrument
// declarations, or the hint that a Ports entry gives it a usable number.
TDeviceRow SerialRow(const QString &sPath, const QString &sCom, const QString &sDescription, const QString &sUsb,
    const QString &sSerial);
// The adapters as an "FTDI" or "Instrument" declaration names them: "USB" +
// location id, serial number ("SN:"), description ("DS:").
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
