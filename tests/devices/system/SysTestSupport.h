#pragma once

// What the System device tests run on: a station that loads a definition
// text through the real loader into a real runner and runs it headless, with
// the scripted operator and the message catcher of the test support.

#include "MsgCatcher.h"
#include "ScriptOperator.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "foundation/Msg.h"

#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// One station: a runner with the scripted operator, a folder for the
// definition files and their outputs, and the System device registered.
class TStation
{
public:
    TStation();
    ~TStation();

    TProcessRunner &Runner() { return *FRunner; }
    TScriptOperator &Operator() { return FOperator; }
    QString Path(const QString &aName) const { return FDir.filePath(aName); }

    // Writes the definition (lines joined by CR LF) and loads it; true when
    // the process is ready to run.
    bool Load(const QStringList &aLines, const QString &aName = QStringLiteral("test.tvd"));
    bool LoadFile(const QString &aFileName);

    // Starts and waits until the final dialog was shown or the process
    // paused; false when neither came.
    bool Run();
    bool RunToPause();
    // Continues with the node the runner selected, as the operator would.
    bool Continue();
    bool WaitForFinal(int iDialogs);

    // The state image (without break-point offset) of the node labelled aLabel.
    int Image(const QString &aLabel) const;
    bool Enabled(const QString &aLabel) const;
    QString ErrorText(const QString &aLabel) const;

private:
    QTemporaryDir FDir;
    TScriptOperator FOperator;
    std::unique_ptr<TProcessRunner> FRunner;
};
