#include "ui/TestTreeView.h"

#include "TestSupport.h"

#include "engine/Job.h"
#include "engine/TestTree.h"

#include <QApplication>
#include <QSignalSpy>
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
            fItems.push_back(fView.IndexOf(step));
    }
    int Shown(std::size_t i) const { return fItems[i].data(TTestTreeView::StateRole).toInt(); }

    TTestTree fTree;
    TTestTreeView fView { &fTree };
    TTestNode *fCase = nullptr;
    std::vector<TTestNode *> fSteps;
    std::vector<QPersistentModelIndex> fItems;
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
    EXPECT_EQ(fItems[2].data().toString(), QStringLiteral("1.3. Renamed"));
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
    EXPECT_EQ(fView.IndexOf(fSteps[2]).data(TTestTreeView::StateRole).toInt(), siDone);
}

// Nodes kept back that a cleared tree deletes are never touched.
TEST_F(TestTreeViewTest, ClearingTheTreeDropsWhatWasKeptBack)
{
    fView.SetDeferred(true);
    fSteps[1]->SetStateIndex(siOk);
    fTree.Clear();
    fView.Flush();
    EXPECT_EQ(fView.model()->rowCount(), 0);
}

} // namespace

namespace {

// A large expanded case whose every step changed while deferred is shown
// with a notice per parent, not one per row: a view handles each notice at
// a cost that grows with the row's place.
TEST(TestTreeViewCount, ShowingKeptBackChangesTakesOneNoticePerParent)
{
    TTestTree tree;
    TTestTreeView view(&tree);
    TTestNode *testCase = tree.AddNode(nullptr, QStringLiteral("1. Case"), nullptr, siNotRun);
    std::vector<TTestNode *> steps;
    for (int i = 0; i < 1000; ++i)
        steps.push_back(tree.AddNode(testCase, QStringLiteral("1.%1. Step").arg(i + 1), nullptr, siNotRun));
    tree.SetExpanded(testCase, true);
    view.resize(200, 300);
    view.show();
    QApplication::processEvents();

    view.SetDeferred(true);
    testCase->SetStateIndex(siRunning);
    for (TTestNode *step : steps) {
        step->SetStateIndex(siRunning);
        step->SetStateIndex(siOk);
    }
    QSignalSpy notices(view.model(), &QAbstractItemModel::dataChanged);
    view.SetDeferred(false);
    EXPECT_LE(notices.count(), 2);
    EXPECT_EQ(view.IndexOf(steps.back()).data(TTestTreeView::StateRole).toInt(), siOk);
    EXPECT_EQ(view.IndexOf(testCase).data(TTestTreeView::StateRole).toInt(), siRunning);
}

} // namespace
