/*
 * Turns virtual-key codes into triggered actions. AppendKey stores a code as hexadecimal text
 * beside the action found by its caption; ReadIn takes one key press at a time, builds either a
 * single code or a three-byte sequence that begins with Alt, and looks up the same text form. The
 * sequence state lives between calls to ReadIn, and Clear drops it together with the assignments.
 */
#include "ui/KeypadKeyControl.h"

#include "foundation/Msg.h"
#include "foundation/VirtualKeys.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>

namespace {

constexpr int kAlt = 18;

std::int64_t SteadyMs()
{
    // The clock starts with the first call, so times count from there; only differences between
    // them matter.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

TKeypadKeyControl::TKeypadKeyControl(const QList<QAction *> &aActionList)
    : Now(SteadyMs)
    , fActionList(aActionList)
{
}

void TKeypadKeyControl::Clear()
{
    fKeyCodeList.clear();
    fiKeyCounter = 0;
    fdwKeySequence = 0;
}

QString TKeypadKeyControl::KeyText(std::uint32_t iCode)
{
    return QStringLiteral("0x") + QString::number(iCode, 16).toUpper();
}

int TKeypadKeyControl::KeyCode(const QKeyEvent &aEvent)
{
    return VirtualKeys::FromQtKey(aEvent.key(), aEvent.modifiers());
}

bool TKeypadKeyControl::AppendKey(int iKeyCode, const QString &sAction)
{
    for (QAction *action : fActionList) {
        if (action != nullptr && action->text() == sAction) {
            fKeyCodeList.emplace_back(KeyText(std::uint32_t(iKeyCode)), action);
            return true;
        }
    }
    return false;
}

QAction *TKeypadKeyControl::Find(const QString &sKeyText) const
{
    for (const auto &[text, action] : fKeyCodeList)
        if (text.compare(sKeyText, Qt::CaseInsensitive) == 0)
            return action;
    return nullptr;
}

bool TKeypadKeyControl::ReadIn(int wKeyCode)
{
    if (wKeyCode < 0 || wKeyCode >= 256)
        return false;
    if (wKeyCode == kAlt) {
        // Alt begins a sequence and expects two more keys; pressed again, it starts over.
        fdwKeySequence = kAlt;
        fiKeyCounter = 2;
        fTimeStamp = Now();
        return false;
    }
    // Measured from Alt, not from the previous key. Once the window has passed, an unfinished
    // sequence is dropped and this key counts as a single one.
    if (Now() - fTimeStamp > kSequenceWindowMs)
        fiKeyCounter = 0;
    QString keyText;
    if (fiKeyCounter == 0) {
        keyText = KeyText(std::uint32_t(wKeyCode));
    } else {
        --fiKeyCounter;
        // Alt, 0x70, 0x71 builds 0x12, 0x1270, 0x127071. The look-up waits for the second key, so
        // 0x1270 alone runs nothing.
        fdwKeySequence = (fdwKeySequence << 8) | std::uint32_t(wKeyCode);
        if (fiKeyCounter == 0)
            keyText = KeyText(fdwKeySequence);
    }
    if (keyText.isEmpty())
        return false;
    QAction *action = Find(keyText);
    if (action == nullptr || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

void TKeypadKeyControl::ListAssignments(const QString &sFileLabel) const
{
    if (fKeyCodeList.empty()) {
        TMsg::Info(QStringLiteral("No keys assigned in \"%s\""), { sFileLabel });
        return;
    }
    TMsg::Info(QStringLiteral("%d assigned keys in \"%s\":"), { int(fKeyCodeList.size()), sFileLabel });
    int number = 0;
    for (const auto &[text, action] : fKeyCodeList)
        TMsg::Info(QStringLiteral("%d: Key %s = Function \"%s\""), { ++number, text, action->text() });
}
