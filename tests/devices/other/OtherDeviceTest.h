#pragma once

// What the tests of the other devices share: a fixture that loads a
// definition file into a runner and runs it with the scripted operator.

#include "ScriptOperator.h"
#include "TestSupport.h"

#include "definition/DefinitionLoader.h"
#include "devices/DeviceTypes.h"
#include "engine/Job.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"
#include "foundation/RegIO.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class TOtherDeviceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterDeviceTypes(); }

    void TearDown() override
    {
        if (FRunner)
            TDefinitionLoader::ReleaseDefinition(FRunner.get());
        FRunner.reset();
        TRegIO::InstanceRelease();
    }

    QString Path(const QString &aName) const { return QDir(FDir.path()).filePath(aName); }

    // Writes the lines (joined by CR LF) as test.tvd and loads it.
    ELoadOutcome LoadLines(TOperator *aOperator, const QStringList &aLines)
    {
        FRunner = std::make_unique<TProcessRunner>(aOperator);
        FRunner->SetOperatorName(QStringLiteral("Tester"));
        EXPECT_TRUE(TestSupport::WriteFile(Path("test.tvd"), aLines.join(QStringLiteral("\r\n")).toUtf8()));
        TDefinitionLoader loader(FRunner.get(), aOperator);
        return loader.Load(Path("test.tvd"));
    }

    bool Run(TScriptOperator &aOperator)
    {
        FRunner->Start();
        return TestSupport::WaitFor([&] { return aOperator.FinalDialogCount() > 0; });
    }

    // Base images of the steps in tree order.
    std::vector<int> StepImages() const
    {
        std::vector<int> images;
        FRunner->Tree()->ForEach([&images](TTestNode *aNode) {
            if (!aNode->HasChildren() && aNode->Job())
                images.push_back(aNode->Job()->BaseImage());
        });
        return images;
    }

    QTemporaryDir FDir;
    std::unique_ptr<TProcessRunner> FRunner;
};
