#pragma once

// The System device's commands that steer the test process itself: beep,
// error report, value-log row, failure policy, enabling test cases, jumps,
// delays, waiting for a key, break and loading another definition.

#include "engine/Command.h"

#include <QString>

#include <cstdint>
#include <memory>

class TWaitTimer;
class TBeepPlayer;
class TProcessRunner;

// Shared by every "Beep" line; it keeps no state of a step.
class TCmdBeep : public TCommand
{
public:
    explicit TCmdBeep(TDevice *AOwner);
    // Defined where TBeepPlayer is complete, because unique_ptr needs the full type to delete it.
    ~TCmdBeep() override;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    using TCommand::Init;
    void Execute(const QString &sParameter) override;

    TBeepPlayer *Player() const { return FPlayer.get(); }

private:
    std::unique_ptr<TBeepPlayer> FPlayer;
};

class TCmdShowErrorReport : public TCommand
{
public:
    using TCommand::TCommand;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    using TCommand::Init;
    void Execute(const QString &sParameter) override;
};

class TCmdWriteValueLog : public TCommand
{
public:
    using TCommand::TCommand;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    using TCommand::Init;
    void Execute(const QString &sParameter) override;
};

// pmUnknown is the state before Init has accepted a label; executing it changes nothing and still
// ends as done.
enum EProcessMode : std::uint8_t {
    pmUnknown = 0,
    pmContinueOnFailure = 1,
    pmBreakOnFailure = 2,
    pmExitAfterFailure = 3,
};

class TCmdProcess : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    EProcessMode feMode = pmUnknown;
};

class TCmdSetTestCaseStatus : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    // May contain variable placeholders, which are replaced on each execution.
    QString fsCaseName;
    bool fbTestEnabled = true;
};

class TCmdGoto : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsCaseName;
    // An empty term means the jump has no condition.
    QString fsTerm;
};

class TCmdDelay : public TCommand
{
public:
    explicit TCmdDelay(TDevice *AOwner);
    ~TCmdDelay() override;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    int Interval() const;
    // True from Execute until the tick or Cancel, so it also shows whether the step is still open.
    bool Waiting() const;

private:
    void Tick();
    std::unique_ptr<TWaitTimer> fTimer;
};

class TCmdPause : public TCommand
{
public:
    using TCommand::TCommand;
    ~TCmdPause() override;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    // True while the step waits for Enter or Escape.
    bool Hooked() const { return FHookRunner != nullptr; }

    std::uint16_t fwCharCode = 13;

private:
    void KeyPressed(int iKeyCode, bool &bHandled);
    void Unhook();
    // Not owned. Null whenever no key is awaited.
    TProcessRunner *FHookRunner = nullptr;
};

class TCmdBreak : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdOpenTvd : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsFileName;
    // Set from the action word, true for "AutoStart" and false for "OpenOnly"; another word makes
    // Init throw, so the default does not stand in for a missing action.
    bool fbAutoStart = false;
};
