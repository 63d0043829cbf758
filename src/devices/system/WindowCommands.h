#pragma once

// "ExistWindow" and "SendKey": a top-level window looked up by its title, and
// a key sent to it or to the system input.

#include "engine/Command.h"

#include <QString>

#include <cstdint>

class TCmdExistWindow : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsWindowCaption;
};

class TCmdSendKey : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    std::uint8_t fbyKeyCode = 0;
    QString fsWindowCaption;
    bool fbMonitored = false;

private:
    bool SendToWindow(bool &bNoDesktop);
    bool SendToSystem(bool &bNoDesktop);
};
