#pragma once

// A small device, a scripted operator and a fixture for the definition
// keywords: write a definition, load it through TInterpreter into a tree,
// and look at the tree, the load report and the log.

#include "definition/Interpreter.h"
#include "engine/ErrorReportSetup.h"

#include "ScriptOperator.h"
#include "TestSupport.h"
#include "engine/Command.h"
#include "engine/Device.h"
#include "engine/DeviceList.h"
#include "engine/Job.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"
#include "engine/ValueLog.h"
#include "foundation/CodePage.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

// QString in GoogleTest's failure messages.
inline std::ostream &operator<<(std::ostream &aOut, const QString &aText)
{
    return aOut << aText.toStdString();
}
inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

namespace KeysTest {

// A step command that keeps its parameters; "FAIL_INIT" in them makes the
// binding fail as a real command's parameter check would.
class TStepCmd : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override
    {
        TCommand::Init(sDefinition);
        if (sDefinition.contains(QLatin1String("FAIL_INIT")))
            throw EMsg("Invalid step parameter \"%s\"", { sDefinition }, 0x7F0101, 3);
        fsParameter = sDefinition;
    }
    void Execute(const QString &) override { Conclude(crDone); }
    QString fsParameter;
};

// A shared command: every step of its function gets this one object.
class TSharedCmd : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    TCommand *Init(const QString &, const QString &) override { return this; }
    void Execute(const QString &) override { Conclude(crOk); }
};

// Functions "Beep" (shared) and "Dialog", "Send.Data",
// "Dialog.Input.String" (one command per step). A third declaration value
// "FAIL" makes the device's Init fail.
class TDevice : public ::TDevice
{
public:
    TDevice()
    {
        AddCommand(QStringLiteral("Beep"), std::make_unique<TSharedCmd>(this));
        auto factory = std::make_unique<TCmdFactory>(
            this, QStringLiteral("KeysTest TCmdCreateCmd.Init: \"%s\" \"%s\""), 0x7F0163, 0x7F020A);
        for (const char *name : { "Dialog", "Send.Data", "Dialog.Input.String" })
            factory->Add<TStepCmd>(QString::fromLatin1(name));
        TCmdFactory *f = factory.get();
        AdoptCommand(std::move(factory));
        f->RegisterAll();
    }
    void Info(QString &sName, QString &sVersion) const override
    {
        sName = QStringLiteral("Keys test device");
        sVersion = QStringLiteral("1");
    }
    void Init(const QString &sDefinition) override
    {
        TCommaSeparatedValue csv;
        csv = sDefinition + QLatin1String(";;");
        if (csv.GetStringTrimmed(2) == QLatin1String("FAIL"))
            throw EMsg("Device \"%s\" cannot start", { Name }, 0x7F0300, 0);
    }
};

// Answers as the scripted operator does, keeps the operator name it is
// asked with, and records what the keywords hand the window.
class TOperator : public ::TScriptOperator
{
public:
    QString AskOperatorName(const QString &sCurrent) override { return sCurrent; }

    void SetFileLabel(const QString &sLabel, const QString &sVersion) override
    {
        fsLabel = sLabel;
        fsVersion = sVersion;
    }
    bool SetScriptDoc(const QString &aFileName, QString &aFullFileName) override
    {
        fsScriptDoc = aFileName;
        aFullFileName = aFileName;
        return true;
    }
    bool AssignKey(int iKeyCode, const QString &sAction) override
    {
        if (!fCaptions.contains(sAction))
            return false;
        fKeys.emplace_back(iKeyCode, sAction);
        return true;
    }

    QStringList fCaptions { QStringLiteral("Start"), QStringLiteral("&Open...") };
    QString fsLabel;
    QString fsVersion;
    QString fsScriptDoc;
    std::vector<std::pair<int, QString>> fKeys;
};

class TErrorReport : public TErrorReportSetup
{
public:
    void InitErrorReport(const QString &sParameters) override { fsParameters << sParameters; }
    QStringList fsParameters;
};

// Answers every define document with one text.
class TDefineQuery : public TDefineDocQuery
{
public:
    void OnDefineQuery(TSimpleString &aDocument) override { aDocument.Value = fsAnswer; }
    QString fsAnswer;
};

// Members are public so that the rows of a test table can check them.
class TFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FSavedSettings = TFormatSettings::Current();
        TFormatSettings::Current().DecimalSeparator = QLatin1Char('.');
        TFormatSettings::Current().ThousandSeparator = QLatin1Char(',');
        TRegIO::Instance()->ShowCmdLineInTreeView = false;
        TRegIO::Instance()->OptionsSkipErrors = false;
        TDeviceTypes::Register(QStringLiteral("KeysTest"), [] { return std::make_unique<KeysTest::TDevice>(); });
        // Stands in for the System device so that the worked example loads
        // without it.
        TDeviceTypes::Register(QStringLiteral("SystemControl"), [] { return std::make_unique<KeysTest::TDevice>(); });
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            FMessages.emplace_back(TMsgTypeId(aId.TypeNo()), aText);
        };
    }

    void TearDown() override
    {
        TMsgClass::Instance()->OnNewMsg = nullptr;
        // Jobs refer to the devices' commands: the tree goes first.
        FTree.Clear();
        FInterpreter.reset();
        TDeviceList::InstanceRelease();
        TVariableManager::InstanceRelease();
        TValueLog::InstanceRelease();
        TDeviceTypes::Unregister(QStringLiteral("KeysTest"));
        TDeviceTypes::Unregister(QStringLiteral("SystemControl"));
        TRegIO::Instance()->ShowCmdLineInTreeView = false;
        TRegIO::Instance()->OptionsSkipErrors = false;
        TFormatSettings::Current() = FSavedSettings;
    }

    QString Path(const QString &aName) const { return QDir(FDir.path()).filePath(aName); }

    void Write(const QString &aName, const QByteArray &aBytes)
    {
        ASSERT_TRUE(TestSupport::WriteFile(Path(aName), aBytes)) << aName.toStdString();
    }

    // Loads a file through a fresh interpreter into the given tree (the
    // fixture's by default).
    TInterpreterResult LoadFile(const QString &aFileName, TTestTree *aTree = nullptr)
    {
        FInterpreter = std::make_unique<TInterpreter>(&FOperator, &FReport);
        FInterpreter->SetDefineQuery(&FQuery);
        FInterpreter->FileLoad(aFileName);
        return FInterpreter->LoadDefinition(aTree ? aTree : &FTree);
    }

    // Writes main.tvd (windows-1252, lines joined with CR LF) and loads it.
    TInterpreterResult Load(const QStringList &aLines, TTestTree *aTree = nullptr)
    {
        Write(QStringLiteral("main.tvd"), CodePage::UnicodeToWindows1252(aLines.join(QLatin1String("\r\n"))));
        return LoadFile(Path(QStringLiteral("main.tvd")), aTree);
    }

    // The load report as the keyword pass wrote it, with the fixture
    // folder's main.tvd written as "main.tvd".
    QString Report() const
    {
        QString text = FInterpreter->LastErrors();
        return text.replace(Path(QStringLiteral("main.tvd")), QStringLiteral("main.tvd"));
    }

    // One row per node in tree order: indentation by level, the text, the
    // image, the case type and "+" when the job is expanded by default.
    QStringList Tree(const TTestTree *aTree = nullptr) const
    {
        QStringList rows;
        (aTree ? *aTree : FTree).ForEach([&rows](TTestNode *aNode) {
            const TJob *job = aNode->Job();
            rows << QStringLiteral("%1%2|%3|%4|%5")
                        .arg(QString(2 * (aNode->Level() - 1), QLatin1Char(' ')), aNode->Text())
                        .arg(aNode->StateIndex())
                        .arg(job ? int(job->CaseType()) : -1)
                        .arg(job && job->Expanded() ? QStringLiteral("+") : QString());
        });
        return rows;
    }

    QStringList Messages(TMsgTypeId aLevel) const
    {
        QStringList texts;
        for (const auto &message : FMessages)
            if (message.first == aLevel)
                texts << message.second;
        return texts;
    }

    // The command bound to the n-th node in tree order.
    TCommand *CommandAt(int iIndex) const
    {
        TTestNode *node = FTree.First();
        for (int i = 0; node && i < iIndex; ++i)
            node = FTree.Next(node);
        return node && node->Job() ? node->Job()->Cmd() : nullptr;
    }

    QTemporaryDir FDir;
    TTestTree FTree;
    KeysTest::TOperator FOperator;
    KeysTest::TErrorReport FReport;
    KeysTest::TDefineQuery FQuery;
    std::unique_ptr<TInterpreter> FInterpreter;
    std::vector<std::pair<TMsgTypeId, QString>> FMessages;
    TFormatSettings FSavedSettings;
};

} // namespace KeysTest
