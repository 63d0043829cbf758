#include "SysTestSupport.h"

#include "TestSupport.h"

#include "definition/DefinitionLoader.h"
#include "devices/system/DeviceSys.h"
#include "engine/Command.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/CodePage.h"

#include <algorithm>

// --- operator ---------------------------------------------------------------

QString TScriptOperator::AskOperatorName(const QString &)
{
    return QStringLiteral("Tester");
}

EDialogAnswer TScriptOperator::MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons)
{
    fBoxes.push_back({sCaption, sText, eButtons});
    if (fBoxAnswers.empty())
        return daCancel;
    const EDialogAnswer answer = fBoxAnswers.front();
    fBoxAnswers.pop_front();
    return answer;
}

QString TScriptOperator::InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault)
{
    fInputs.push_back({sCaption, sPrompt, sDefault});
    if (fOnInput)
        fOnInput();
    if (fInputAnswers.empty())
        return sDefault;
    const std::optional<QString> answer = fInputAnswers.front();
    fInputAnswers.pop_front();
    return answer ? *answer : sDefault;
}

void TScriptOperator::QueueFailedJob(TJob *)
{
    ++fiQueuedJobs;
}

bool TScriptOperator::ShowQueuedError(const QString &sOperatorName)
{
    fReportOperators << sOperatorName;
    return fbEndOnReport;
}

bool TScriptOperator::ShowFinalDialog(bool bPassed, const QStringList &aFailures)
{
    ++fiFinalDialogs;
    fbLastPassed = bPassed;
    fLastFailures = aFailures;
    return false;
}

void TScriptOperator::LoadDefinitionFile(const QString &sFileName)
{
    fLoaded << sFileName;
    if (fOnLoad)
        fOnLoad(sFileName);
}

// --- messages ---------------------------------------------------------------

TMsgCatcher::TMsgCatcher()
{
    TMsgClass::ReleaseSingleton();
    TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
        fCaught.push_back({TMsgTypeId(aId.TypeNo()), aText});
    };
}

TMsgCatcher::~TMsgCatcher()
{
    TMsgClass::ReleaseSingleton();
}

bool TMsgCatcher::Has(TMsgTypeId aType, const QString &aText) const
{
    return Texts(aType).contains(aText);
}

QStringList TMsgCatcher::Texts(TMsgTypeId aType) const
{
    QStringList texts;
    for (const TCaught &m : fCaught)
        if (m.fType == aType)
            texts << m.fsText;
    return texts;
}

QStringList TMsgCatcher::Containing(TMsgTypeId aType, const QString &aPart) const
{
    QStringList texts;
    for (const QString &text : Texts(aType))
        if (text.contains(aPart))
            texts << text;
    return texts;
}

void TMsgCatcher::Print(std::ostream &aStream, std::size_t iLast) const
{
    const std::size_t shown = std::min(fCaught.size(), iLast);
    aStream << "Last " << shown << " of " << fCaught.size() << " logged lines:\n";
    for (std::size_t i = fCaught.size() - shown; i < fCaught.size(); ++i)
        aStream << "  [" << int(fCaught[i].fType) << "] " << fCaught[i].fsText.toStdString() << '\n';
}

// --- station ----------------------------------------------------------------

TStation::TStation() : FRunner(std::make_unique<TProcessRunner>(&FOperator))
{
    RegisterSystemDevice();
    FRunner->SetOperatorName(QStringLiteral("Tester"));
    FOperator.fOnLoad = [this](const QString &aFileName) { LoadFile(aFileName); };
}

TStation::~TStation()
{
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
}

bool TStation::Load(const QStringList &aLines, const QString &aName)
{
    const QString path = Path(aName);
    if (!TestSupport::WriteFile(path, CodePage::UnicodeToWindows1252(aLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))))
        return false;
    return LoadFile(path);
}

bool TStation::LoadFile(const QString &aFileName)
{
    TDefinitionLoader loader(FRunner.get(), &FOperator);
    const ELoadOutcome outcome = loader.Load(aFileName);
    return outcome == loLoaded || outcome == loLoadedWithErrors;
}

bool TStation::WaitForFinal(int iDialogs)
{
    return TestSupport::WaitFor([&] { return FOperator.fiFinalDialogs >= iDialogs; });
}

bool TStation::Run()
{
    const int before = FOperator.fiFinalDialogs;
    FRunner->Start();
    return WaitForFinal(before + 1);
}

bool TStation::RunToPause()
{
    FRunner->Start();
    return TestSupport::WaitFor([&] { return FRunner->ProcessState() == psPaused; });
}

bool TStation::Continue()
{
    const int before = FOperator.fiFinalDialogs;
    FRunner->Continue();
    return WaitForFinal(before + 1);
}

static TTestNode *Node(TProcessRunner &aRunner, const QString &aLabel)
{
    return aRunner.Tree()->FindByLabel(aLabel);
}

int TStation::Image(const QString &aLabel) const
{
    TTestNode *node = Node(*FRunner, aLabel);
    return node && node->Job() ? node->Job()->BaseImage() : -1;
}

bool TStation::Enabled(const QString &aLabel) const
{
    TTestNode *node = Node(*FRunner, aLabel);
    return node && node->Job() && node->Job()->Enabled();
}

QString TStation::ErrorText(const QString &aLabel) const
{
    TTestNode *node = Node(*FRunner, aLabel);
    if (!node || !node->Job() || !node->Job()->Cmd())
        return QStringLiteral("<no command>");
    return node->Job()->Cmd()->ErrorText();
}
