/*
 * Collects what the station offers into tables and renders them as text or JSON. Each section
 * function asks one subsystem and returns its rows, or a reason in fsUnavailable when it cannot be
 * asked, so one failing subsystem does not hide the others. DevicesText and DevicesJson know
 * nothing about devices: they rely only on the cells of a row standing in the order of Columns. A
 * new section therefore needs no change in either of them.
 */
#include "DevicesReport.h"

#include "definition/PrintersOnline.h"
#include "devices/audio/PulseConnection.h"
#include "devices/other/KalvorClient.h"
#include "devices/ports/FtdiD2xx.h"
#include "devices/ports/FtdiLibrary.h"
#include "devices/system/SysKeyboard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <chrono>
#include <tuple>

namespace {

} // namespace

// The map is searched by value, so the first key in string order wins when two COM numbers share a
// path: "COM10" comes before "COM2".
QString ComForPath(const QString &sPath, const QMap<QString, QString> &aPortMap)
{
    for (auto it = aPortMap.cbegin(); it != aPortMap.cend(); ++it)
        if (it.value() == sPath)
            return it.key();
    static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS([0-9]+)$"));
    const QRegularExpressionMatch m = ttyS.match(sPath);
    if (!m.hasMatch())
        return QString();
    // Device numbers start at 0 and COM numbers at 1, so "/dev/ttyS2" gives "COM3". If COM3 is
    // mapped to some other path, the result is empty.
    const QString com = QStringLiteral("COM%1").arg(m.captured(1).toInt() + 1);
    // A mapped COM number no longer takes the default path.
    return aPortMap.contains(com) ? QString() : com;
}

namespace {

QString UsbIds(const QSerialPortInfo &aInfo)
{
    if (!aInfo.hasVendorIdentifier() || !aInfo.hasProductIdentifier())
        return QString();
    // Both numbers are padded to four hexadecimal digits: 0x403 and 0x6001 become "0403:6001".
    return QStringLiteral("%1:%2")
        .arg(aInfo.vendorIdentifier(), 4, 16, QLatin1Char('0'))
        .arg(aInfo.productIdentifier(), 4, 16, QLatin1Char('0'));
}

} // namespace

TDeviceSection SerialSection(const QMap<QString, QString> &aPortMap)
{
    TDeviceSection section { QStringLiteral("serial"), QStringLiteral("Serial ports"),
        { QStringLiteral("path"), QStringLiteral("com"), QStringLiteral("description"), QStringLiteral("usb"),
            QStringLiteral("serial") },
        {}, {} };
    // Holds the paths that already have a row, so a mapped port that the system also lists appears
    // once. Two COM numbers mapped to one unlisted path give a single row too, under the first
    // key.
    QStringList seen;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        section.Rows.push_back({ info.systemLocation(), ComForPath(info.systemLocation(), aPortMap), info.description(),
            UsbIds(info), info.serialNumber() });
        seen << info.systemLocation();
    }
    for (auto it = aPortMap.cbegin(); it != aPortMap.cend(); ++it) {
        if (seen.contains(it.value()))
            continue;
        // A mapped path that does not exist still gets its row, marked as missing, so a wrong
        // mapping can be seen.
        const bool exists = QFileInfo::exists(it.value());
        section.Rows.push_back({ it.value(), it.key(),
            exists ? QStringLiteral("mapped") : QStringLiteral("mapped, missing"), QString(), QString() });
        seen << it.value();
    }
    // Rows compare cell by cell as strings, so the path decides first and "/dev/ttyS10" comes
    // before "/dev/ttyS2".
    std::sort(section.Rows.begin(), section.Rows.end());
    return section;
}

TDeviceSection FtdiSection()
{
    TDeviceSection section { QStringLiteral("ftdi"), QStringLiteral("FTDI adapters"),
        { QStringLiteral("location"), QStringLiteral("serial"), QStringLiteral("description") }, {}, {} };
    if (!TFtdiD2xxBase::Available()) {
        section.fsUnavailable = QStringLiteral("the FTDI library %1 (libftdi1 1.0 or newer) cannot be loaded")
                                    .arg(TFtdiLibrary::LibraryName());
        return section;
    }
    try {
        TFtdiD2xxDeviceList list;
        // Only a negative result is a failure. With no adapter connected the section stays
        // available and simply has no rows.
        if (list.Load() < 0) {
            section.fsUnavailable = QStringLiteral("the FTDI driver cannot list the USB devices");
            return section;
        }
        for (int i = 0; i < list.Count(); ++i) {
            const TFtdiDeviceInfo &info = list.Item(i);
            // The length ends at the first zero byte or at the size of the field, so a text that
            // fills its field without a terminator is not read past the end.
            section.Rows.push_back({ QStringLiteral("USB") + TFtdiD2xxBase::LocationIdToText(info.LocId),
                QString::fromLatin1(info.SerialNumber, int(qstrnlen(info.SerialNumber, sizeof info.SerialNumber))),
                QString::fromLatin1(info.Description, int(qstrnlen(info.Description, sizeof info.Description))) });
        }
    } catch (const std::exception &e) {
        // Rows added before the exception stay in the section: the text output then shows only the
        // reason, the JSON output shows both.
        section.fsUnavailable = QString::fromLocal8Bit(e.what());
    }
    return section;
}

TDeviceSection AudioSection()
{
    TDeviceSection section { QStringLiteral("audio"), QStringLiteral("Audio endpoints"),
        { QStringLiteral("direction"), QStringLiteral("description"), QStringLiteral("channels"),
            QStringLiteral("rate"), QStringLiteral("default") },
        {}, {} };
    constexpr std::chrono::milliseconds limit(3000);
    TPulseConnection server;
    QString defaultSink;
    QString defaultSource;
    std::vector<TAudioEndpoint> endpoints[2];
    // The calls run in this order and stop at the first failure, so nothing is asked of a server
    // that did not connect. Each call gets the limit for itself; it is not shared among the four.
    if (!server.Connect(limit) || !server.Defaults(defaultSink, defaultSource, limit)
        || !server.Endpoints(eaOutput, endpoints[0], limit) || !server.Endpoints(eaInput, endpoints[1], limit)) {
        section.fsUnavailable = QStringLiteral("no audio server answers: ") + server.LastError();
        return section;
    }
    // The lists are passed by pointer, which saves copying the endpoints into the tuples.
    for (const auto &[list, direction, defaultName] :
        { std::tuple(&endpoints[0], QStringLiteral("render"), defaultSink),
            std::tuple(&endpoints[1], QStringLiteral("capture"), defaultSource) }) {
        // The default endpoint is recognised by fsName, although the row shows the description,
        // which need not be unique.
        for (const TAudioEndpoint &endpoint : *list)
            section.Rows.push_back({ direction, endpoint.fsDescription, QString::number(endpoint.fiChannels),
                QString::number(endpoint.fiRate), endpoint.fsName == defaultName ? QStringLiteral("yes") : QString() });
    }
    return section;
}

TDeviceSection PrinterSection(TPrinterSource &aPrinters)
{
    TDeviceSection section { QStringLiteral("printers"), QStringLiteral("Printers"),
        { QStringLiteral("name"), QStringLiteral("status") }, {}, {} };
    for (const TPrinterStatus &printer : aPrinters.Printers()) {
        QString status = QStringLiteral("online");
        // An error outranks the online flag, so a printer that has one shows it even when Online
        // is set. An offline printer shows its reason, or plain "offline" without one.
        if (!printer.Error.isEmpty())
            status = printer.Error;
        else if (!printer.Online)
            status = printer.Reason.isEmpty() ? QStringLiteral("offline") : printer.Reason;
        section.Rows.push_back({ printer.Name, status });
    }
    // Having no printer counts as not available here, while the serial and window sections report
    // an empty list as "none".
    if (section.Rows.empty())
        section.fsUnavailable = QStringLiteral("no printer is installed");
    return section;
}

TDeviceSection WindowSection()
{
    TDeviceSection section { QStringLiteral("windows"), QStringLiteral("Windows (ExistWindow, SendKey)"),
        { QStringLiteral("title") }, {}, {} };
    std::vector<TTopWindow> windows;
    QString error;
    if (!TDesktop::Current()->TopWindows(windows, error)) {
        section.fsUnavailable = error;
        return section;
    }
    // Windows without a title are left out, as the title is the only column and the row would be
    // blank.
    for (const TTopWindow &window : windows)
        if (!window.fsTitle.isEmpty())
            section.Rows.push_back({ window.fsTitle });
    return section;
}

TDeviceSection KalvorSection()
{
    TDeviceSection section { QStringLiteral("kalvor"), QStringLiteral("Kalvor automation server"),
        { QStringLiteral("service"), QStringLiteral("path"), QStringLiteral("status") }, {}, {} };
    const QString service = TKalvorClient::StationService();
    const QString path = TKalvorClient::StationPath();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The interface pointer is tested together with the connection because the calls below go
    // through it.
    if (!bus.isConnected() || bus.interface() == nullptr) {
        section.fsUnavailable = QStringLiteral("no D-Bus session bus: ") + bus.lastError().message();
        return section;
    }
    QDBusConnectionInterface *names = bus.interface();
    QString status = QStringLiteral("not found on the session bus");
    // Running is tested before activatable, since a service can be both. The owner is the unique
    // name on the bus, giving a status such as "running (:1.42)".
    if (names->isServiceRegistered(service))
        status = QStringLiteral("running (") + names->serviceOwner(service).value() + QLatin1Char(')');
    else if (names->activatableServiceNames().value().contains(service))
        status = QStringLiteral("started on first use (activatable)");
    section.Rows.push_back({ service, path, status });
    return section;
}

QString DevicesText(const std::vector<TDeviceSection> &aSections)
{
    QString text;
    for (const TDeviceSection &section : aSections) {
        text += section.fsTitle + QLatin1Char('\n');
        if (!section.fsUnavailable.isEmpty()) {
            text += QStringLiteral("  not available: ") + section.fsUnavailable + QLatin1Char('\n');
            continue;
        }
        if (section.Rows.empty()) {
            text += QStringLiteral("  none\n");
            continue;
        }
        // Each width is the longest of the heading and its cells: "com" over "COM1" and "COM10"
        // gives 5, so "COM1" is padded with one space.
        std::vector<qsizetype> widths;
        for (const QString &column : section.Columns)
            widths.push_back(column.size());
        for (const QStringList &row : section.Rows)
            for (qsizetype i = 0; i < row.size() && i < qsizetype(widths.size()); ++i)
                widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row[i].size());
        // Looks up a width for every cell, so a row must not have more cells than Columns.
        // Trimming removes the padding behind the last cell, and the indent of two spaces is put
        // back afterwards.
        auto line = [&](const QStringList &aCells) {
            QString out = QStringLiteral(" ");
            for (qsizetype i = 0; i < aCells.size(); ++i)
                out += QLatin1Char(' ') + aCells[i].leftJustified(widths[std::size_t(i)]);
            return out.trimmed().prepend(QStringLiteral("  ")) + QLatin1Char('\n');
        };
        text += line(section.Columns).toUpper();
        for (const QStringList &row : section.Rows)
            text += line(row);
    }
    return text;
}

QByteArray DevicesJson(const std::vector<TDeviceSection> &aSections)
{
    // QJsonObject keeps its members sorted by key, so the sections come out alphabetically and not
    // in the order of aSections. Two sections with the same fsKey would leave only the later one.
    QJsonObject all;
    for (const TDeviceSection &section : aSections) {
        QJsonObject object;
        object[QStringLiteral("available")] = section.fsUnavailable.isEmpty();
        if (!section.fsUnavailable.isEmpty())
            object[QStringLiteral("reason")] = section.fsUnavailable;
        QJsonArray items;
        for (const QStringList &row : section.Rows) {
            QJsonObject item;
            for (qsizetype i = 0; i < section.Columns.size() && i < row.size(); ++i)
                item[section.Columns[i]] = row[i];
            items.append(item);
        }
        // The array is written even when it is empty, so a reader finds "items" in every section,
        // available or not.
        object[QStringLiteral("items")] = items;
        all[section.fsKey] = object;
    }
    return QJsonDocument(all).toJson(QJsonDocument::Indented);
}
