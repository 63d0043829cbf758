/*
 * Answers each question the engine can put to a person with a fixed value at once, so no call here
 * waits for input, and counts final dialogs so that a test can tell when its run has ended.
 */
#pragma once

// An operator with no one at the keyboard, for runs of the other devices.

#include "engine/Operator.h"

#include <QString>
#include <QStringList>

class TQuietOperator : public TOperator
{
public:
    QString AskOperatorName(const QString &) override { return QStringLiteral("Tester"); }
    EDialogAnswer MessageBox(const QString &, const QString &, EDialogButtons) override { return daOk; }
    QString InputBox(const QString &, const QString &, const QString &sDefault) override { return sDefault; }
    void InformationBox(const QString &) override { }
    void QueueFailedJob(TJob *) override { }
    bool ShowQueuedError(const QString &) override { return false; }
    bool ShowFinalDialog(bool, const QStringList &) override
    {
        // A test polls this for a value above 0.
        ++fiFinished;
        return false;
    }
    bool SkipErrors() const override { return false; }
    int fiFinished = 0;
};
