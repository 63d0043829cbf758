#include "ui/TestTreeView.h"

#include "TestSupport.h"

#include "engine/Job.h"
#include "engine/TestTree.h"

#include <gtest/gtest.h>

namespace {

class TestTreeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCase = fTree.AddNode(nullptr, QStringLiteral("1. Case"), nullptr, siNotRun);
        for (int i = 0; i < 3; ++i)
            fSteps.push_back(fTree.AddNode(fCase, QStringLiteral("1.%1. Step").arg(i + 1), nullptr, siNotRun));
        for (TTestNode *step : fSteps)
            fItems.push_back(fView.ItemOf(step));
    }
    int Shown(std::size_t i) const { return fItems[i]->data(0, TTestTreeView::StateRole).toInt(); }

    TTestTree fTree;
    TTestTreeView fView { &fTree };
    TTestNode *fCase = nullptr;
    std::vector<TTestNode *> fSteps;
    std::vector<QTreeWidgetItem *> fItems;
};

// While deferred a node changing several times shows only its last state,
// once the frame comes; without deferral every change shows at once.
TEST_F(TestTreeViewTest, DeferredChangesShowTheLatestStateWithinAFrame)
{
    fSteps[0]->SetStateIndex(siRunning);
    EXPECT_EQ(Shown(0), siRunning);

    fView.SetDeferred(true);
    fSteps[1]->SetStateIndex(siRunning);
    fSteps[1]->SetStateIndex(siOk);
    fSteps[2]->SetText(QStringLiteral("1.3. Renamed"));
    EXPECT_EQ(Shown(1), siNotRun);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Shown(1) == siOk; }));
    EXPECT_EQ(fItems[2]->text(0), QStringLiteral("1.3. Renamed"));
}

// Ending the deferral, or asking for an item, shows what was kept back.
TEST_F(TestTreeViewTest, EndingTheDeferralOrAskingForAnItemShowsEverything)
{
    fView.SetDeferred(true);
    fSteps[0]->SetStateIndex(siFailed);
    fView.SetDeferred(false);
    EXPECT_EQ(Shown(0), siFailed);

    fView.SetDeferred(true);
    fSteps[2]->SetStateIndex(siDone);
    EXPECT_EQ(fView.ItemOf(fSteps[2])->data(0, TTestTreeView::StateRole).toInt(), siDone);
}

// Nodes kept back that a cleared tree deletes are never touched.
TEST_F(TestTreeViewTest, ClearingTheTreeDropsWhatWasKeptBack)
{
    fView.SetDeferred(true);
    fSteps[1]->SetStateIndex(siOk);
    fTree.Clear();
    fView.Flush();
    EXPECT_EQ(fView.topLevelItemCount(), 0);
}

} // namespace
