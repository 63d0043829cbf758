#include "devices/system/WindowCommands.h"

#include "devices/system/SysCommon.h"
#include "devices/system/SysKeyboard.h"

namespace {

// The title as written: inside its quotes, blanks included.
QString WindowTitle(const TCommaSeparatedValue &aValues, int iIndex)
{
    // A missing value gives an empty title, which TCmdSendKey::Execute takes as "send to the
    // system input".
    return aValues.ValueCount() > iIndex ? aValues.GetString(iIndex) : QString();
}

} // namespace

// --- ExistWindow -------------------------------------------------------------------

void TCmdExistWindow::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdExistWindow.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsWindowCaption = values.GetString(1);
}

void TCmdExistWindow::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdExistWindow.Execute: ") + sParameter);
    if (fsWindowCaption.isEmpty()) {
        SetErrorText(QStringLiteral("No window title given!"));
        Conclude(crFailed);
        return;
    }
    TTopWindow window;
    QString error;
    // The found case concludes and returns at once; the other cases leave their error text and
    // share the failing Conclude below the switch.
    switch (FindTopWindow(fsWindowCaption, window, error)) {
    case fwFound:
        Conclude(crOk);
        return;
    case fwNotFound:
        SetErrorTextFmt(QStringLiteral("Window \"%s\" not found!"), { fsWindowCaption });
        break;
    case fwNoDesktop:
        SysCmd::Failed(this, error);
        break;
    }
    Conclude(crFailed);
}

// --- SendKey ---------------------------------------------------------------------------

void TCmdSendKey::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdSendKey.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fbyKeyCode = std::uint8_t(values.GetInteger(1) & 0xFF);
    fsWindowCaption = WindowTitle(values, 2);
    fbMonitored = values.ValueCount() > 3
        && values.GetValueTrimmed(3).compare(QStringLiteral("Monitored"), Qt::CaseInsensitive) == 0;
}

void TCmdSendKey::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdSendKey.Execute: ") + sParameter);
    bool noDesktop = false;
    // In an unmonitored step a missing window leaves noDesktop false, so the step still ends as
    // crDone, with the error text set. With "Monitored" the same case ends as crFailed.
    const bool sent = fsWindowCaption.isEmpty() ? SendToSystem(noDesktop) : SendToWindow(noDesktop);
    // Without a desktop the step cannot have done what it stands for.
    if (noDesktop)
        Conclude(crFailed);
    else if (fbMonitored)
        Conclude(sent ? crOk : crFailed);
    else
        Conclude(crDone);
}

bool TCmdSendKey::SendToWindow(bool &bNoDesktop)
{
    TTopWindow window;
    QString error;
    const EFindWindow found = FindTopWindow(fsWindowCaption, window, error);
    if (found == fwNotFound) {
        SetErrorTextFmt(QStringLiteral("Window \"%s\" not found!"), { fsWindowCaption });
        return false;
    }
    if (found == fwFound && TDesktop::Current()->PostChar(window.fiId, char32_t(fbyKeyCode), error))
        return true;
    // Also reached when the window was found but posting failed; the flag is then false, and only
    // a monitored step fails.
    bNoDesktop = found == fwNoDesktop;
    SysCmd::Failed(this, error);
    return false;
}

bool TCmdSendKey::SendToSystem(bool &bNoDesktop)
{
    QString error;
    // The key goes up again: a key left down would repeat, or hold a
    // modifier over everything typed afterwards.
    if (TSysKeyboard::Key(fbyKeyCode, true, &error) && TSysKeyboard::Key(fbyKeyCode, false, &error))
        return true;
    // Any failed press or release counts as a missing desktop, so the step fails even when it is
    // not monitored.
    bNoDesktop = true;
    SysCmd::Failed(this, error);
    return false;
}
