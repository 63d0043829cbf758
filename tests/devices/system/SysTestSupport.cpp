/*
 * Runs process definitions headless: a text is written to the station's temporary folder, loaded
 * into the runner and started, while the scripted operator answers the dialogs. A wait ends on the
 * operator's count of final dialogs or on the runner's state. A definition has to be loaded before
 * a run is started, and results are then read from the tree by node label.
 */
#include "SysTestSupport.h"

#include "TestSupport.h"

#include "definition/DefinitionLoader.h"
#include "devices/system/DeviceSys.h"
#include "engine/Command.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/CodePage.h"

#include <algorithm>

// --- station ----------------------------------------------------------------

TStation::TStation()
    : FRunner(std::make_unique<TProcessRunner>(&FOperator))
{
    RegisterSystemDevice();
    FRunner->SetOperatorName(QStringLiteral("Tester"));
    // A load requested through the operator takes the same path as the test's own; its outcome is
    // dropped here.
    FOperator.fOnLoad = [this](const QString &aFileName) { LoadFile(aFileName); };
    // A box the test gave no answer for is cancelled, as by a closed window.
    FOperator.fDefaultBoxAnswer = daCancel;
}

TStation::~TStation()
{
    // The definition is released while the runner still lives; the members are destroyed after
    // this body.
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
}

bool TStation::Load(const QStringList &aLines, const QString &aName)
{
    const QString path = Path(aName);
    if (!TestSupport::WriteFile(
            path, CodePage::UnicodeToWindows1252(aLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))))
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
    return TestSupport::WaitFor([&] { return FOperator.FinalDialogCount() >= iDialogs; });
}

bool TStation::Run()
{
    // Counted before Start, so a dialog shown during Start is not missed: with 1 so far, the wait
    // ends at 2.
    const int before = FOperator.FinalDialogCount();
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
    const int before = FOperator.FinalDialogCount();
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
    // -1 stands for an unknown label or a node without a job.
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
