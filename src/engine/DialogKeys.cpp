/*
 * Chooses the answers for Enter and Esc from the set of buttons alone, and words the hint from
 * those same two choices, so the hint always agrees with the keys. The order of the buttons plays
 * no part; daNone means that the key answers nothing.
 */
#include "DialogKeys.h"

#include <QStringList>

#include <algorithm>

namespace {

bool Has(const std::vector<EDialogAnswer> &aButtons, EDialogAnswer eAnswer)
{
    return std::find(aButtons.begin(), aButtons.end(), eAnswer) != aButtons.end();
}

QString ButtonName(EDialogAnswer eAnswer)
{
    switch (eAnswer) {
    case daYes:
        return QStringLiteral("Yes");
    case daNo:
        return QStringLiteral("No");
    case daOk:
        return QStringLiteral("OK");
    case daCancel:
        return QStringLiteral("Cancel");
    case daAbort:
        return QStringLiteral("Abort");
    default:
        return QString();
    }
}

} // namespace

EDialogAnswer DialogEscapeButton(const std::vector<EDialogAnswer> &aButtons)
{
    // Comes before the search by kind: a lone OK or Yes would otherwise leave Esc without an
    // answer.
    if (aButtons.size() == 1)
        return aButtons.front();
    if (Has(aButtons, daCancel))
        return daCancel;
    const bool no = Has(aButtons, daNo);
    const bool abort = Has(aButtons, daAbort);
    // Exactly one of the two must be there. Yes, No and Abort together give daNone, since neither
    // refusal is the obvious one.
    if (no != abort)
        return no ? daNo : daAbort;
    return daNone;
}

EDialogAnswer DialogEnterButton(const std::vector<EDialogAnswer> &aButtons)
{
    for (const EDialogAnswer accept : { daYes, daOk })
        if (Has(aButtons, accept))
            return accept;
    return daNone;
}

QString DialogKeyHint(const std::vector<EDialogAnswer> &aButtons)
{
    QStringList keys;
    const EDialogAnswer enter = DialogEnterButton(aButtons);
    const EDialogAnswer escape = DialogEscapeButton(aButtons);
    if (enter != daNone)
        keys << QStringLiteral("Enter for ") + ButtonName(enter);
    // A box of one button: Enter names it.
    if (escape != daNone && escape != enter)
        keys << QStringLiteral("Esc for ") + ButtonName(escape);
    // Yes, No and Abort give "Press Enter for Yes"; a lone Abort gives "Press Esc for Abort".
    return keys.isEmpty() ? QString() : QStringLiteral("Press ") + keys.join(QStringLiteral(", "));
}
