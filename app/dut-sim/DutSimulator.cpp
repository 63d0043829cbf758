/*
 * Plays a device that answers text requests on the master side of a pseudo-terminal. ReadRequests
 * gathers bytes in fLine until a line end, DutAnswer works out the answer, and Reply sends it at
 * once or after the set delay. The settings are live state: a serial set by one request shows in
 * later answers.
 */
#include "DutSimulator.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

QByteArray DutAnswer(TDutSettings &aSettings, const QByteArray &aRequest)
{
    // Trimming also takes the blank off an "ECHO " without text, which then fails the prefix test
    // below and gets ERR.
    const QByteArray request = aRequest.trimmed();
    if (request.startsWith("SN=")) {
        // Drops the three characters of "SN=": "SN=A7" stores "A7", and a bare "SN=" stores an
        // empty serial.
        aSettings.fsSerial = QString::fromLatin1(request.mid(3));
        return "OK";
    }
    if (request == "*IDN?")
        return "TEVRIN,DUT-SIM," + aSettings.fsSerial.toLatin1() + "," + aSettings.fsFirmware.toLatin1();
    if (request == "FW?")
        return aSettings.fsFirmware.toLatin1();
    if (request == "SN?")
        return aSettings.fsSerial.toLatin1();
    if (request == "MEAS:VOLT?")
        return aSettings.fsVoltage.toLatin1();
    if (request == "MEAS:CURR?")
        return aSettings.fsCurrent.toLatin1();
    if (request.startsWith("ECHO "))
        return request.mid(5);
    if (request == "*RST")
        return "OK";
    return "ERR";
}

TDutSimulator::TDutSimulator(const TDutSettings &aSettings, QObject *aParent)
    : QObject(aParent)
    , fSettings(aSettings)
{
}

TDutSimulator::~TDutSimulator() = default;

bool TDutSimulator::Start()
{
    if (!fPty.Open(fsError))
        return false;
    fLog.setFileName(fSettings.fsLogFile);
    // Without a file name the log stays closed, which ReadRequests checks before it writes.
    if (!fSettings.fsLogFile.isEmpty() && !fLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fsError = QStringLiteral("cannot write %1: %2").arg(fSettings.fsLogFile, fLog.errorString());
        return false;
    }
    // Created last, so no request is read before the log is open.
    fNotifier = new QSocketNotifier(fPty.fiMaster, QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, &TDutSimulator::ReadRequests);
    return true;
}

void TDutSimulator::ReadRequests()
{
    char buf[512];
    for (;;) {
        // Reads until the non-blocking pty has nothing left; a request split over two reads
        // continues in fLine.
        const ssize_t n = ::read(fPty.fiMaster, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            // Past 4096 bytes only the excess is lost: the part already kept is still answered
            // when the line end comes.
            if (c != '\r' && c != '\n') {
                // A runaway line without an end is dropped rather than kept growing.
                if (fLine.size() < 4096)
                    fLine += c;
                continue;
            }
            // With CR LF the CR completes the request and the LF then finds an empty line, so
            // there is one answer, not two.
            if (!fLine.trimmed().isEmpty()) {
                if (fLog.isOpen()) {
                    fLog.write(fLine.trimmed() + '\n');
                    // Flushed before the reply goes out, so whoever gets the answer can already
                    // find the request in the log.
                    fLog.flush();
                }
                Reply(DutAnswer(fSettings, fLine));
            }
            fLine.clear();
        }
    }
}

void TDutSimulator::Reply(const QByteArray &aAnswer)
{
    const QByteArray line = aAnswer + "\r\n";
    // The lambda holds its own copy of the line, since it may run after this method has returned.
    // With this as the timer's context, a delayed answer is dropped if the simulator is destroyed
    // first.
    auto send = [this, line] { fPty.Write(line); };
    if (fSettings.fiReplyDelayMs > 0)
        QTimer::singleShot(fSettings.fiReplyDelayMs, this, send);
    else
        send();
}
