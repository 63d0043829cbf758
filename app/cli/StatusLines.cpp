/*
 * Reports a run as JSON lines on standard output and reads such lines back. The runner's start and
 * finish, the tree's node changes and the unit ID hook all end in Write, which formats one event
 * and flushes it. Writing and parsing share the kEvents table, so both directions keep the same
 * event names and keys.
 */
#include "StatusLines.h"

#include "devices/system/IdFile.h"
#include "engine/Job.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cstdio>

namespace {

struct TEventName {
    // Write uses the kind as an index into kEvents, so an entry out of place would be written
    // under another event's name.
    TStatusEvent::EKind Kind;
    const char *Name;
    // The JSON key that carries Text; null for an event without one.
    const char *Key;
};

// In the order of the kinds.
constexpr std::array<TEventName, 4> kEvents { {
    { TStatusEvent::seStart, "start", nullptr },
    { TStatusEvent::seStep, "step", "step" },
    { TStatusEvent::seSerial, "serial", "serial" },
    { TStatusEvent::seEnd, "end", "outcome" },
} };

bool Running(const TTestNode *aNode)
{
    const int image = aNode->StateIndex();
    // State images come in pairs, an odd one and the even one after it, and both count as the odd
    // one: 3 and 4 both give 3.
    return (image % 2 == 1 ? image : image - 1) == siRunning;
}

} // namespace

bool ParseStatusLine(const QByteArray &aLine, TStatusEvent &aEvent)
{
    // Text that is no JSON object gives an empty object here, hence an empty name that matches no
    // entry.
    const QJsonObject object = QJsonDocument::fromJson(aLine).object();
    const QString name = object.value(QLatin1String("event")).toString();
    for (const TEventName &event : kEvents) {
        if (name != QLatin1String(event.Name))
            continue;
        // aEvent is touched only on a match; a missing key still counts as a status line, with
        // empty Text.
        aEvent.Kind = event.Kind;
        aEvent.Text = event.Key != nullptr ? object.value(QLatin1String(event.Key)).toString() : QString();
        return true;
    }
    return false;
}

TStatusLines::TStatusLines(TProcessRunner *aRunner, QObject *aParent)
    : QObject(aParent)
{
    connect(aRunner, &TProcessRunner::ProcessStarted, this, [this] { Write(TStatusEvent::seStart); });
    connect(aRunner, &TProcessRunner::ProcessFinished, this, [this](bool bPassed, bool bCancelled) {
        // Cancelling outranks the result, so bPassed is not looked at for a cancelled run.
        Write(TStatusEvent::seEnd,
            bCancelled    ? QStringLiteral("cancelled")
                : bPassed ? QStringLiteral("passed")
                          : QStringLiteral("failed"));
    });
    connect(aRunner->Tree(), &TTestTree::NodeChanged, this, &TStatusLines::NodeChanged);
    // The hook is static and captures this, so the destructor has to clear it before the object is
    // gone.
    TCmdIdBase::OnUnitId = [this](const QString &sId) { Write(TStatusEvent::seSerial, sId); };
}

TStatusLines::~TStatusLines()
{
    TCmdIdBase::OnUnitId = nullptr;
}

void TStatusLines::NodeChanged(const TTestNode *aNode)
{
    // Only leaves are steps; a group that turns to running writes nothing.
    if (!aNode->HasChildren() && Running(aNode))
        Write(TStatusEvent::seStep, aNode->Label());
}

void TStatusLines::Write(TStatusEvent::EKind eKind, const QString &sText)
{
    const TEventName &event = kEvents[std::size_t(eKind)];
    QJsonObject object { { QStringLiteral("event"), QLatin1String(event.Name) } };
    if (event.Key != nullptr)
        object.insert(QLatin1String(event.Key), sText);
    // Compact output escapes line breaks inside the text, so the appended one is the only one and
    // a reader can split on it.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}
