#pragma once

// SendJson and WaitForJson: the response between the tags is parsed as JSON
// and checked term by term (a path and a text pattern or InRange(low..high)).

#include "devices/ports/DataCommands.h"
#include "devices/ports/JsonTerms.h"

#include <QString>

#include <vector>

class TCmdDataSendJson : public TCmdData
{
public:
    using TCmdData::TCmdData;
    using TCommand::Init;

    // Longest response judged; a device that keeps sending without ever
    // completing a response fails the step instead of filling the memory.
    static constexpr qsizetype MaxResponseLength = 1 << 20;

    QString fsData;
    QString fsLastValue;
    std::vector<TJsonTerm> fslExpectedResponse;

    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void ConcludeJson();
    void LoadExpectedValues(const QString &aText);

protected:
    void ReadVariable(const class TCommaSeparatedValue &aCsv, int iIndex, std::uint32_t iId);
    void Fail(const QString &aErrorText);
    void MeasureTerm(const TJsonTerm &aTerm, TMeasurement aMeasurement) const;
};

class TCmdDataWaitForJson : public TCmdDataSendJson
{
public:
    using TCmdDataSendJson::TCmdDataSendJson;
    using TCommand::Init;

    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};
