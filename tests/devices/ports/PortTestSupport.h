#pragma once

// Helpers of the port tests: the log captured line by line, and one test
// step bound and executed the way the interpreter and the job do it.

#include "TestSupport.h"
#include "engine/Command.h"
#include "engine/Device.h"
#include "foundation/Msg.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class TMsgCapture
{
public:
    TMsgCapture()
    {
        TMsgClass::Instance()->Level = eNone;
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            fLines.emplace_back(TMsgTypeId(aId.TypeNo()), aText);
        };
    }
    ~TMsgCapture() { TMsgClass::Instance()->OnNewMsg = nullptr; }

    bool Has(TMsgTypeId aLevel, const QString &aText) const
    {
        for (const auto &[level, text] : fLines)
            if (level == aLevel && text == aText)
                return true;
        return false;
    }
    int Count(TMsgTypeId aLevel, const QString &aText) const
    {
        int n = 0;
        for (const auto &[level, text] : fLines)
            n += level == aLevel && text == aText;
        return n;
    }
    QStringList Texts(TMsgTypeId aLevel) const
    {
        QStringList out;
        for (const auto &[level, text] : fLines)
            if (level == aLevel)
                out << text;
        return out;
    }
    void Clear() { fLines.clear(); }

    std::vector<std::pair<TMsgTypeId, QString>> fLines;
};

// One step: the function bound at load, executed with a result counter.
class TStep
{
public:
    // Binds the step; an Init error propagates as at load time.
    TStep(TDevice &aDevice, const QString &sFunction, const QString &sParameter)
    {
        TCommand *registered = aDevice.Command(sFunction);
        if (!registered)
            throw Exception("no function " + sFunction);
        fCmd = registered->Init(sFunction, sParameter);
    }

    void Execute()
    {
        fiResults = 0;
        fCmd->OnResult = [this](void *aSender) {
            ++fiResults;
            fResult = static_cast<TCommand *>(aSender)->CmdResult;
        };
        fCmd->Execute(QStringLiteral("step"));
    }
    bool Concluded() const { return fiResults > 0; }
    // Runs the event loop until the step concludes.
    ECmdResult Wait()
    {
        TestSupport::WaitFor([this] { return Concluded(); });
        return Concluded() ? fResult : crUnknown;
    }
    ECmdResult Run()
    {
        Execute();
        return Wait();
    }

    TCommand *fCmd = nullptr;
    int fiResults = 0;
    ECmdResult fResult = crUnknown;
};
