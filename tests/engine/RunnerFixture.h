/*
 * Gives a test a process runner driven by a scripted operator, with the value log and variable
 * singletons released before and after it. A test builds its tree with the helpers, calls Ready
 * and starts the run, which goes on in the Qt event loop after Start has returned. The waiting
 * helpers therefore watch the operator's final dialogs or the static Executed list of the test
 * device.
 */
#pragma once

#include "EngineFixtures.h"

#include "TestSupport.h"
#include "engine/ValueLog.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A runner with a scripted operator over trees of test-device steps.
class RunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These singletons and the static list outlive a single test, so leftovers would leak into
        // the next one. Tests that need the run to go on after a failure switch EndOnFailure off
        // themselves.
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
        TRegIO::Instance()->EndOnFailure = true;
        TTestDevice::Executed.clear();
        fRunner = std::make_unique<TProcessRunner>(&fOperator);
    }
    void TearDown() override
    {
        // The runner goes first, while the singletons and the operator it was given still exist.
        fRunner.reset();
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }

    TTestNode *Case(const char *sLabel, TTestNode *aParent = nullptr)
    {
        return Build().Case(QString::fromUtf8(sLabel), aParent);
    }
    TTestNode *Final(const char *sLabel) { return Build().Final(QString::fromUtf8(sLabel)); }
    // A Run step: result word and delay as the test device reads them.
    TTestNode *Step(
        const char *sLabel, TTestNode *aParent, const char *sResult = "Ok", int iDelay = 0, const char *sError = "")
    {
        // Step("a2", a, "Done", 5) yields "a2";Done;5; with an empty error text at the end.
        return Build().Step(QStringLiteral("Run"),
            QStringLiteral("\"%1\";%2;%3;%4")
                .arg(QString::fromUtf8(sLabel), QString::fromUtf8(sResult))
                .arg(iDelay)
                .arg(QString::fromUtf8(sError)),
            aParent);
    }
    TTestNode *Goto(const char *sLabel, const char *sTarget, TTestNode *aParent)
    {
        return Build().Step(QStringLiteral("Goto"),
            QStringLiteral("\"%1\";%2").arg(QString::fromUtf8(sLabel), QString::fromUtf8(sTarget)), aParent);
    }
    TTreeBuilder Build() { return TTreeBuilder(*fRunner, &fDevice); }
    void Ready() { Build().Ready(); }

    // The cast is unchecked, so the node's job must hold a TCmdTestRun; a case node has no command
    // at all.
    static TCmdTestRun *Cmd(TTestNode *aNode) { return static_cast<TCmdTestRun *>(aNode->Job()->Cmd()); }

    // Starts and waits for the final dialog of this run.
    bool RunToEnd()
    {
        // Counting from the dialogs already recorded lets one test call this repeatedly.
        const std::size_t dialogs = fOperator.fFinalDialogs.size();
        fRunner->Start();
        return WaitForFinal(dialogs + 1);
    }
    bool WaitForFinal(std::size_t iCount)
    {
        return TestSupport::WaitFor([&] { return fOperator.fFinalDialogs.size() >= iCount; });
    }
    bool WaitForExecuted(int iCount)
    {
        return TestSupport::WaitFor([&] { return TTestDevice::Executed.size() >= iCount; });
    }
    // Lets every queued invocation run.
    static void Settle()
    {
        // A queued call may queue another one, hence several passes.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static QStringList Steps(std::initializer_list<const char *> aNames)
    {
        QStringList list;
        for (const char *name : aNames)
            list << QString::fromUtf8(name);
        return list;
    }

    TTestDevice fDevice;
    TScriptOperator fOperator;
    TMsgCatcher fMsgs;
    std::unique_ptr<TProcessRunner> fRunner;
};
