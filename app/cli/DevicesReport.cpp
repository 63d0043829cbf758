/*
 * Lists what the station offers to a definition, one section per kind of device, and renders the
 * sections as text or JSON. The section functions gather the facts and turn them into rows with
 * ready-made Device.Create lines. Where a source cannot be asked, they put the reason in
 * fsUnavailable, and the other sections are not affected. Cells belong to columns by position
 * alone, so a row's cells must keep the order of its section's column list. DevicesText and
 * DevicesJson work only on finished sections and query no device themselves.
 */
#include "DevicesReport.h"

#include "definition/PrintersOnline.h"
#include "devices/audio/DeviceAudio.h"
#include "devices/audio/PulseConnection.h"
#include "devices/instrument/DeviceInstrument.h"
#include "devices/instrument/MS8218Link.h"
#include "devices/other/DeviceKalvor.h"
#include "devices/other/KalvorClient.h"
#include "devices/ports/DevicePortFtdi.h"
#include "devices/ports/DevicePortRs232.h"
#include "devices/system/SysKeyboard.h"
#include "links/FtdiD2xx.h"
#include "links/FtdiLibrary.h"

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

// What the station cannot tell: the definition's own choices.
const QString kName = QStringLiteral("<name>");
const QString kTimeout = QStringLiteral("<timeout ms>");
const QString kBaudRate = QStringLiteral("<baud rate>");
const QString kSendByteInterval = QStringLiteral("<SBI ms>");
const QString kServerTimeout = QStringLiteral("<server timeout ms>");

// Shown in the table and also compared in Cell, which turns it into a JSON true. A flag cell must
// therefore hold this constant or stay empty.
const QString kYes = QStringLiteral("yes");

// A value as a declaration reads it back: quoted where it holds the
// separator or blanks at its ends, which the reader would cut or trim.
QString Quoted(const QString &sValue)
{
    if (!sValue.contains(QLatin1Char(';')) && sValue == sValue.trimmed())
        return sValue;
    return QLatin1Char('"') + sValue + QLatin1Char('"');
}

// Joins type, name placeholder and values with "; ", so type T with values a and b gives
// "Device.Create(T; <name>; a; b)". Nothing is quoted here: a value that may hold a semicolon has
// to come through Quoted first.
TDeviceDeclaration Declaration(const QString &sType, const QStringList &aValues)
{
    return { sType,
        QStringLiteral("Device.Create(") + (QStringList { sType, kName } + aValues).join(QStringLiteral("; "))
            + QLatin1Char(')') };
}

TDeviceDeclaration InstrumentDeclaration(const QString &sMeterPort)
{
    return Declaration(TDeviceInstrument::KeyName(), { TDeviceInstrument::MeterType(), sMeterPort });
}

// sLimit completes the sentence, as in "a Ports entry COMn=/dev/ttyUSB0 in the settings gives it
// one". Both texts go in with a single arg call, so a percent sign in the path is not taken for a
// marker.
QString PortsHint(const QString &sPath, const QString &sLimit)
{
    return QStringLiteral("a Ports entry COMn=%1 %2 gives it one").arg(sPath, sLimit);
}

} // namespace

// Looks the path up among the values of the map, whose keys are the COM names; an empty result
// means the path has no COM number. If several names map to one path, the first key in text order
// wins, so COM10 comes before COM2.
QString ComForPath(const QString &sPath, const QMap<QString, QString> &aPortMap)
{
    for (auto it = aPortMap.cbegin(); it != aPortMap.cend(); ++it)
        if (it.value() == sPath)
            return it.key();
    static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS([0-9]+)$"));
    const QRegularExpressionMatch m = ttyS.match(sPath);
    if (!m.hasMatch())
        return QString();
    // The default numbering is shifted by one: /dev/ttyS0 is COM1 and /dev/ttyS4 is COM5. Other
    // device names, such as /dev/ttyUSB0, get a number only through the map.
    const QString com = QStringLiteral("COM%1").arg(m.captured(1).toInt() + 1);
    // A mapped COM number no longer takes the default path.
    return aPortMap.contains(com) ? QString() : com;
}

namespace {

// Four hex digits each, padded with zeros: vendor 0x403 and product 0x6001 give "0403:6001". If
// either identifier is missing the cell stays empty.
QString UsbIds(const QSerialPortInfo &aInfo)
{
    if (!aInfo.hasVendorIdentifier() || !aInfo.hasProductIdentifier())
        return QString();
    return QStringLiteral("%1:%2")
        .arg(aInfo.vendorIdentifier(), 4, 16, QLatin1Char('0'))
        .arg(aInfo.productIdentifier(), 4, 16, QLatin1Char('0'));
}

} // namespace

// Serves both the ports the system reports and those known only from the map. sCom is empty or a
// COM name; the declarations and the hint follow from it alone.
TDeviceRow SerialRow(
    const QString &sPath, const QString &sCom, const QString &sDescription, const QString &sUsb, const QString &sSerial)
{
    // Cuts off the three letters "COM", so "COM12" gives 12. Text that is no number gives 0, which
    // the range check below turns away.
    const int number = sCom.mid(3).toInt();
    TDeviceRow row { { sPath, sCom, sCom.isEmpty() ? QString() : QString::number(number), sDescription, sUsb, sSerial },
        {}, {}, {} };
    if (sCom.isEmpty()) {
        // Without a number neither declaration can be written, so the row carries only the hint.
        // The last arg call binds to the final literal alone and leaves the text from PortsHint
        // untouched.
        row.fsHint = QStringLiteral("no COM number: ") + PortsHint(sPath, QStringLiteral("in the settings"))
            + QStringLiteral(" (for one run: --port COMn=%1)").arg(sPath);
        return row;
    }
    if (number < 1 || number > TDevicePortRs232::kLastCom) {
        row.fsHint = QStringLiteral("a declaration takes COM1 to COM%1 only: ").arg(TDevicePortRs232::kLastCom)
            + PortsHint(sPath, QStringLiteral("with n below %1").arg(TDevicePortRs232::kLastCom + 1));
        return row;
    }
    // An RS232 declaration takes the bare number, an Instrument the "COM" name.
    row.Declarations.push_back(
        Declaration(TDevicePortRs232::KeyName(), { kTimeout, QString::number(number), kBaudRate, kSendByteInterval }));
    // The number is at least 1 here, so the cast to unsigned cannot wrap. A port above the
    // Instrument limit keeps its RS232 declaration and gets a hint in place of the second one.
    if (std::uint32_t(number) <= TMS8218Rs232::kLastCom)
        row.Declarations.push_back(InstrumentDeclaration(sCom));
    else
        row.fsHint = QStringLiteral("an Instrument takes COM1 to COM%1 only: ").arg(TMS8218Rs232::kLastCom)
            + PortsHint(sPath, QStringLiteral("with n below %1").arg(TMS8218Rs232::kLastCom + 1));
    return row;
}

// Works in two passes: first the ports the system lists, then the mapped paths it did not list, so
// that a mapped port shows up even when its device is absent.
TDeviceSection SerialSection(const QMap<QString, QString> &aPortMap)
{
    TDeviceSection section { QStringLiteral("serial"), QStringLiteral("Serial ports"),
        { QStringLiteral("path"), QStringLiteral("com"), { QStringLiteral("number"), dcNumber },
            QStringLiteral("description"), QStringLiteral("usb"), QStringLiteral("serial") },
        {}, {} };
    QStringList seen;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        section.Rows.push_back(SerialRow(info.systemLocation(), ComForPath(info.systemLocation(), aPortMap),
            info.description(), UsbIds(info), info.serialNumber()));
        seen << info.systemLocation();
    }
    for (auto it = aPortMap.cbegin(); it != aPortMap.cend(); ++it) {
        // Paths are compared as text. When COM3 and COM7 both map to one unlisted path, only COM3
        // gets a row, the same choice ComForPath makes for a listed port.
        if (seen.contains(it.value()))
            continue;
        const bool exists = QFileInfo::exists(it.value());
        section.Rows.push_back(SerialRow(it.value(), it.key(),
            exists ? QStringLiteral("mapped") : QStringLiteral("mapped, missing"), QString(), QString()));
        seen << it.value();
    }
    // Rows sort by their cells from left to right, so by path first. The order is that of text:
    // /dev/ttyS10 comes before /dev/ttyS2.
    std::sort(section.Rows.begin(), section.Rows.end(),
        [](const TDeviceRow &a, const TDeviceRow &b) { return a.Cells < b.Cells; });
    return section;
}

namespace {

// The serial number stays with the adapter wherever it is plugged in; one
// without a serial number is named by its place on the bus.
TDeviceRow FtdiRow(const TFtdiDeviceInfo &aInfo)
{
    const QString location = QStringLiteral("USB") + TFtdiD2xxBase::LocationIdToText(aInfo.LocId);
    // The driver's texts are arrays of fixed size; qstrnlen stops at the end of the array if no
    // terminating zero is found.
    const QString serial
        = QString::fromLatin1(aInfo.SerialNumber, int(qstrnlen(aInfo.SerialNumber, sizeof aInfo.SerialNumber)));
    const QString description
        = QString::fromLatin1(aInfo.Description, int(qstrnlen(aInfo.Description, sizeof aInfo.Description)));
    // The location goes in as the first id, and the choice of id below relies on that.
    TDeviceRow row { { location, serial, description }, { location }, {}, {} };
    if (!serial.isEmpty())
        row.Ids << QStringLiteral("SN:") + Quoted(serial);
    if (!description.isEmpty())
        row.Ids << QStringLiteral("DS:") + Quoted(description);
    // With a serial number, Ids[1] is the "SN:" entry, because only the location stands before it.
    // Adding another id ahead of it would put the wrong name into both declarations.
    const QString id = serial.isEmpty() ? location : row.Ids[1];
    row.Declarations
        = { Declaration(TDevicePortFtdi::KeyName(), { kTimeout, id, kBaudRate }), InstrumentDeclaration(id) };
    return row;
}

} // namespace

TDeviceSection FtdiSection()
{
    TDeviceSection section { QStringLiteral("ftdi"), QStringLiteral("FTDI adapters"),
        { QStringLiteral("location"), QStringLiteral("serial"), QStringLiteral("description") }, {}, {} };
    // Asked before the list is loaded, so that a missing library is reported by its name.
    if (!TFtdiD2xxBase::Available()) {
        section.fsUnavailable = QStringLiteral("the FTDI library %1 (libftdi1 1.0 or newer) cannot be loaded")
                                    .arg(TFtdiLibrary::LibraryName());
        return section;
    }
    try {
        TFtdiD2xxDeviceList list;
        // A negative result is a failure; zero adapters is a good answer and leaves the section
        // without rows or a reason.
        if (list.Load() < 0) {
            section.fsUnavailable = QStringLiteral("the FTDI driver cannot list the USB devices");
            return section;
        }
        for (int i = 0; i < list.Count(); ++i)
            section.Rows.push_back(FtdiRow(list.Item(i)));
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
        { QStringLiteral("direction"), QStringLiteral("description"), { QStringLiteral("channels"), dcNumber },
            { QStringLiteral("rate"), dcNumber }, { QStringLiteral("default"), dcFlag } },
        {}, {} };
    // This limit is passed to each of the four calls below, not shared among them, so a slow
    // server can hold the section up for longer than three seconds.
    constexpr std::chrono::milliseconds limit(3000);
    TPulseConnection server;
    QString defaultSink;
    QString defaultSource;
    std::vector<TAudioEndpoint> endpoints[2];
    // The calls run in this order and stop at the first that fails, so LastError speaks of that
    // call. Outputs land in endpoints[0] and inputs in endpoints[1].
    if (!server.Connect(limit) || !server.Defaults(defaultSink, defaultSource, limit)
        || !server.Endpoints(eaOutput, endpoints[0], limit) || !server.Endpoints(eaInput, endpoints[1], limit)) {
        section.fsUnavailable = QStringLiteral("no audio server answers: ") + server.LastError();
        return section;
    }
    for (const auto &[list, direction, defaultName] :
        { std::tuple(&endpoints[0], QStringLiteral("render"), defaultSink),
            std::tuple(&endpoints[1], QStringLiteral("capture"), defaultSource) }) {
        // The address of the list tells playback from capture. The default endpoint is recognised
        // by fsName, while the table and the declaration use the description.
        const QString type = list == &endpoints[0] ? TDeviceAudioOut::KeyName() : TDeviceAudioIn::KeyName();
        for (const TAudioEndpoint &endpoint : *list)
            section.Rows.push_back(
                { { direction, endpoint.fsDescription, QString::number(endpoint.fiChannels),
                      QString::number(endpoint.fiRate), endpoint.fsName == defaultName ? kYes : QString() },
                    {}, { Declaration(type, { Quoted(endpoint.fsDescription) }) }, {} });
    }
    return section;
}

TDeviceSection PrinterSection(TPrinterSource &aPrinters)
{
    TDeviceSection section { QStringLiteral("printers"), QStringLiteral("Printers"),
        { QStringLiteral("name"), QStringLiteral("status") }, {}, {} };
    for (const TPrinterStatus &printer : aPrinters.Printers()) {
        // An error outranks the online state, and an offline printer shows its reason if it has
        // one, otherwise plain "offline".
        QString status = QStringLiteral("online");
        if (!printer.Error.isEmpty())
            status = printer.Error;
        else if (!printer.Online)
            status = printer.Reason.isEmpty() ? QStringLiteral("offline") : printer.Reason;
        section.Rows.push_back({ { printer.Name, status }, {}, {}, {} });
    }
    // An empty list counts as unavailable here, unlike in the other sections, so the JSON says
    // available: false.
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
    // The title is the only column, so a window without one would give an empty row. If no window
    // has a title the text output says "none".
    for (const TTopWindow &window : windows)
        if (!window.fsTitle.isEmpty())
            section.Rows.push_back({ { window.fsTitle }, {}, {}, {} });
    return section;
}

TDeviceSection KalvorSection()
{
    TDeviceSection section { QStringLiteral("kalvor"), QStringLiteral("Kalvor automation server"),
        { QStringLiteral("service"), QStringLiteral("path"), QStringLiteral("status") }, {}, {} };
    const QString service = TKalvorClient::StationService();
    const QString path = TKalvorClient::StationPath();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The interface pointer is used below without another check, so a missing one has to end the
    // section here.
    if (!bus.isConnected() || bus.interface() == nullptr) {
        section.fsUnavailable = QStringLiteral("no D-Bus session bus: ") + bus.lastError().message();
        return section;
    }
    QDBusConnectionInterface *names = bus.interface();
    // The row and its declaration are written even if the service is not found; only the status
    // differs. Neither query starts the service.
    QString status = QStringLiteral("not found on the session bus");
    // Registration is tested first because a running service may be activatable too, and "running"
    // is then the better answer.
    if (names->isServiceRegistered(service))
        status = QStringLiteral("running (") + names->serviceOwner(service).value() + QLatin1Char(')');
    else if (names->activatableServiceNames().value().contains(service))
        status = QStringLiteral("started on first use (activatable)");
    // Which server answers is the station's setting, not the declaration's.
    section.Rows.push_back(
        { { service, path, status }, {}, { Declaration(TDeviceKalvor::KeyName(), { kServerTimeout }) }, {} });
    return section;
}

namespace {

// The lines under a row: the names, the declarations to copy, the hint.
QString RowDetails(const TDeviceRow &aRow)
{
    // Details are indented by four blanks, two more than the table rows. A row without ids,
    // declarations or hint adds nothing.
    QString text;
    if (!aRow.Ids.isEmpty())
        text += QStringLiteral("    names: ") + aRow.Ids.join(QStringLiteral(", ")) + QLatin1Char('\n');
    for (const TDeviceDeclaration &declaration : aRow.Declarations)
        text += QStringLiteral("    ") + declaration.fsType + QStringLiteral(": ") + declaration.fsLine
            + QLatin1Char('\n');
    if (!aRow.fsHint.isEmpty())
        text += QStringLiteral("    hint: ") + aRow.fsHint + QLatin1Char('\n');
    return text;
}

QString SectionTable(const TDeviceSection &aSection)
{
    // Each column starts as wide as its heading and grows to its longest cell. The detail lines do
    // not count towards the widths.
    std::vector<qsizetype> widths;
    QStringList headings;
    for (const TDeviceColumn &column : aSection.Columns) {
        widths.push_back(column.fsName.size());
        headings << column.fsName.toUpper();
    }
    for (const TDeviceRow &row : aSection.Rows)
        for (qsizetype i = 0; i < row.Cells.size() && i < qsizetype(widths.size()); ++i)
            widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row.Cells[i].size());
    // Takes its widths by cell index, so a row must not have more cells than the section has
    // columns.
    auto line = [&](const QStringList &aCells) {
        QString out = QStringLiteral(" ");
        for (qsizetype i = 0; i < aCells.size(); ++i)
            out += QLatin1Char(' ') + aCells[i].leftJustified(widths[std::size_t(i)]);
        // Trimming removes the padding after the last cell but also the blanks in front, so the
        // two-blank indent is put back.
        return out.trimmed().prepend(QStringLiteral("  ")) + QLatin1Char('\n');
    };
    QString text = line(headings);
    for (const TDeviceRow &row : aSection.Rows)
        text += line(row.Cells) + RowDetails(row);
    return text;
}

QJsonValue Cell(const TDeviceColumn &aColumn, const QString &sCell)
{
    switch (aColumn.eType) {
    case dcNumber:
        // An empty cell becomes null rather than 0, so a reader can tell a port without a COM
        // number from a real value.
        return sCell.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(sCell.toLongLong());
    case dcFlag:
        return sCell == kYes;
    case dcText:
        break;
    }
    return sCell;
}

QJsonObject Item(const TDeviceSection &aSection, const TDeviceRow &aRow)
{
    QJsonObject item;
    // Stops at the shorter of the two lists: a column for which the row has no cell is left out of
    // the object.
    for (std::size_t i = 0; i < aSection.Columns.size() && qsizetype(i) < aRow.Cells.size(); ++i)
        item[aSection.Columns[i].fsName] = Cell(aSection.Columns[i], aRow.Cells[qsizetype(i)]);
    // "ids" appears only when there are names, whereas "declarations" and "hint" are written for
    // each item, even when empty.
    if (!aRow.Ids.isEmpty())
        item[QStringLiteral("ids")] = QJsonArray::fromStringList(aRow.Ids);
    // Keyed by device type, so a second declaration of the same type in one row would replace the
    // first.
    QJsonObject declarations;
    for (const TDeviceDeclaration &declaration : aRow.Declarations)
        declarations[declaration.fsType] = declaration.fsLine;
    item[QStringLiteral("declarations")] = declarations;
    item[QStringLiteral("hint")] = aRow.fsHint;
    return item;
}

} // namespace

QString DevicesText(const std::vector<TDeviceSection> &aSections)
{
    QString text;
    for (const TDeviceSection &section : aSections) {
        text += section.fsTitle + QLatin1Char('\n');
        // The reason is tested before the rows, so "none" means that the source answered and had
        // nothing to list.
        if (!section.fsUnavailable.isEmpty())
            text += QStringLiteral("  not available: ") + section.fsUnavailable + QLatin1Char('\n');
        else if (section.Rows.empty())
            text += QStringLiteral("  none\n");
        else
            text += SectionTable(section);
    }
    return text;
}

QByteArray DevicesJson(const std::vector<TDeviceSection> &aSections)
{
    QJsonObject all;
    for (const TDeviceSection &section : aSections) {
        QJsonObject object;
        object[QStringLiteral("available")] = section.fsUnavailable.isEmpty();
        if (!section.fsUnavailable.isEmpty())
            object[QStringLiteral("reason")] = section.fsUnavailable;
        QJsonArray items;
        for (const TDeviceRow &row : section.Rows)
            items.append(Item(section, row));
        // Written even when empty, so a reader can loop over "items" without looking at
        // "available" first.
        object[QStringLiteral("items")] = items;
        // The key must be unique among the sections, or a later one replaces an earlier one.
        // QJsonObject sorts its keys, so the output does not keep the order of the vector.
        all[section.fsKey] = object;
    }
    return QJsonDocument(all).toJson(QJsonDocument::Indented);
}
