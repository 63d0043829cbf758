// What a device under test or a monitoring tool sends to a port: the reply
// bytes through the mark/space parity decoder into the receive buffer, the
// response cut out between the tags, its number for Evaluate.Value, text
// turned back into port bytes (the monitor's input takes that way: its
// datagram through the code page, then SendCmd), the monitor's
// configuration line and the network addresses definitions write.
//
// The input is NUL-separated: start tag, end tag, address / monitor line,
// then reply chunks as they arrive, one read each.

#include "FuzzSupport.h"

#include "devices/ports/DataCommands.h"
#include "devices/ports/DevicePortBase.h"
#include "devices/ports/PortMonitor.h"
#include "links/OrvIpUtils.h"
#include "links/Serial.h"

#include "foundation/CodePage.h"
#include "foundation/Msg.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using FuzzSupport::Check;

// A port whose channel is the fuzzer: sent bytes are kept, replies are the
// input's chunks.
class TFuzzPort : public TDevicePortBase
{
public:
    QByteArray Sent;

    void Info(QString &sName, QString &sVersion) const override
    {
        sName = QStringLiteral("Fuzz port");
        sVersion = QStringLiteral("1");
    }
    void SendStream(const QByteArray &aStream, int) override { Sent += aStream; }
    void Receive(const QByteArray &aBytes) { (void)AppendRxData(aBytes); }
};

void Reply(TFuzzPort &aPort, const QString &aStartTag, const QString &aEndTag)
{
    const QString response = aPort.GetRxDataEx(aStartTag, aEndTag);
    double value = 0;
    if (ParseResponseNumber(response, value))
        Check(!response.trimmed().isEmpty());
    QByteArray bytes;
    int bad = 0;
    if (TDevicePortBase::TextToPortBytes(response, bytes, &bad))
        Check(bytes.size() == response.size());
    else
        Check(bad >= 1 && bad <= response.size());
}

void Addresses(const QString &aText)
{
    (void)IsDottedIPv4(aText);
    TOrvIpAddress address = StrToOrvIpAddress(aText);
    (void)OrvIpAddressToStr(address);
    ApplyOrvIpStatement(address, aText);
    TPortMonitor monitor;
    (void)monitor.Init(aText);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QByteArray input(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const QList<QByteArray> parts = input.split('\0');
    const QString startTag = QString::fromLatin1(parts.value(0));
    const QString endTag = QString::fromLatin1(parts.value(1));
    Addresses(QString::fromLatin1(parts.value(2)));
    TFuzzPort port;
    TParityMarkDecoder decoder;
    for (qsizetype i = 3; i < parts.size() && i < 64; ++i) {
        const QByteArray data = decoder.Decode(parts[i]);
        Check(data.size() <= parts[i].size() + 2);
        port.Receive(data);
        Reply(port, startTag, endTag);
        // The monitor's peer: its datagram reaches the port as text.
        try {
            port.SendCmd(CodePage::ToUnicode(parts[i]), 0);
        } catch (const Exception &) {
        }
    }
    return 0;
}
