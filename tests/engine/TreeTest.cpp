/*
 * Checks the test tree by itself, mostly without running it: numbering, labels, images, lookup by
 * label and serial numbers. Nodes come from the builder of the fixture or straight from the tree.
 * A node's text is its number, a blank and its label, and the lookup works on the label part. The
 * image of a case is worked out from those of its children, so the image tests set child images
 * directly and ask for the result.
 */
#include "RaisesCheck.h"
#include "RunnerFixture.h"

namespace {

// The tree the worked definition example gives: "1. Power up" (expanded)
// with a Beep step without quoted text and a Dialog step, "2. Cleanup" a
// final case with one step.
TEST_F(RunnerTest, WorkedExampleTreeHasItsNumbersTextsFlagsAndImages)
{
    QList<TTestNode *> added;
    // The checks run while the signal is being sent, so a node has to have its text and job before
    // it is announced; a front end can then show it at once.
    QObject::connect(fRunner->Tree(), &TTestTree::NodeAdded, [&added](TTestNode *aNode) {
        added << aNode;
        EXPECT_FALSE(aNode->Text().isEmpty()); // announced complete
        EXPECT_NE(aNode->Job(), nullptr);
    });
    TTestNode *power = Build().Case(QStringLiteral("Power up"), nullptr, true);
    // The empty arguments give no label, so the text is the number and a trailing blank, "1.1. ".
    // The same command name is used again under the final case below.
    TTestNode *beep = Build().Step(QStringLiteral("Shared"), QString(), power);
    TTestNode *dialog = Build().Step(QStringLiteral("Run"), QStringLiteral("\"Switch on the board\";Ok"), power);
    TTestNode *cleanup = Build().Final(QStringLiteral("Cleanup"));
    TTestNode *beep2 = Build().Step(QStringLiteral("Shared"), QString(), cleanup);

    // The expected values of each node, in the order the nodes were added. The labels are the
    // texts without their numbers.
    struct TRow {
        TTestNode *fNode;
        const char *fsText;
        const char *fsLabel;
        ECaseType fType;
        bool fbExpanded;
    } rows[] = { { power, "1. Power up", "Power up", ecNormalCase, true }, { beep, "1.1. ", "", ecWorkCase, false },
        { dialog, "1.2. Switch on the board", "Switch on the board", ecWorkCase, false },
        { cleanup, "2. Cleanup", "Cleanup", ecFinalCase, false }, { beep2, "2.1. ", "", ecWorkCase, false } };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.fsText);
        EXPECT_EQ(row.fNode->Text(), QString::fromUtf8(row.fsText));
        EXPECT_EQ(row.fNode->Label(), QString::fromUtf8(row.fsLabel));
        EXPECT_EQ(row.fNode->Job()->CaseType(), row.fType);
        EXPECT_EQ(row.fNode->Job()->Expanded(), row.fbExpanded);
        EXPECT_EQ(row.fNode->StateIndex(), siNotRun);
        EXPECT_EQ(row.fNode->Job()->TreeNode(), row.fNode);
        EXPECT_TRUE(fMsgs.Has(eHint, QString::fromUtf8(row.fsText)));
    }
    // Two steps in different cases hold the same command object, so any state kept in it is seen
    // from both.
    EXPECT_EQ(beep->Job()->Cmd(), beep2->Job()->Cmd()); // one shared command
    EXPECT_EQ(power->Job()->Cmd(), nullptr);
    EXPECT_EQ(added, (QList<TTestNode *> { power, beep, dialog, cleanup, beep2 }));
    EXPECT_EQ(fRunner->Tree()->NodeCount(), 5);
    EXPECT_EQ(fRunner->Tree()->TopLevelCount(), 2);
    EXPECT_EQ(beep->Parent(), power);
    EXPECT_EQ(power->Parent(), nullptr);

    // Follows the flag stored in each job, so the case built with true opens and the final case
    // stays closed.
    fRunner->Tree()->ExpandDefault();
    EXPECT_TRUE(power->Expanded());
    EXPECT_FALSE(cleanup->Expanded());
    fRunner->Tree()->ExpandAll();
    EXPECT_TRUE(cleanup->Expanded());
    EXPECT_FALSE(beep->Expanded()); // a leaf has nothing to expand
    fRunner->Tree()->CollapseAll();
    EXPECT_FALSE(power->Expanded());
}

TEST_F(RunnerTest, NumbersFollowTheNesting)
{
    // Without a parent the step goes to the top level and takes number 1, so the case after it
    // becomes 2.
    TTestNode *top = Step("first", nullptr); // a step before any case
    TTestNode *a = Case("A");
    TTestNode *inner = Case("Inner", a);
    TTestNode *deep = Step("deep", inner);
    Step("after", a);
    // Added after "2.2. after" but into Inner, so it gets the next number there, 2.1.2. Dummies
    // are numbered like other nodes.
    TTestNode *dummy = Build().Dummy(QStringLiteral("x"), inner);
    EXPECT_EQ(top->Text(), QStringLiteral("1. first"));
    EXPECT_EQ(inner->Text(), QStringLiteral("2.1. Inner"));
    EXPECT_EQ(deep->Text(), QStringLiteral("2.1.1. deep"));
    EXPECT_EQ(a->Child(1)->Text(), QStringLiteral("2.2. after"));
    EXPECT_EQ(dummy->Text(), QStringLiteral("2.1.2. x"));
    EXPECT_EQ(dummy->StateIndex(), siDummy);
    EXPECT_EQ(TTestTree::NodeNumber(deep), QStringLiteral("2.1.1."));
    // Levels start at 1 for a node without a parent.
    EXPECT_EQ(deep->Level(), 3);
}

// Deep nesting and many siblings: every level's number, however long the
// whole number grows.
TEST_F(RunnerTest, NumbersOfDeepAndWideTreesAreComplete)
{
    TTestTree *tree = fRunner->Tree();
    TTestNode *parent = nullptr;
    QString expected;
    for (int level = 0; level < 60; ++level) {
        // Eleven siblings come first, so the node that carries the next level is number 12 in its
        // row. After 60 levels the number is "12." sixty times, 180 characters.
        for (int i = 0; i < 11; ++i)
            tree->AddNode(parent, QStringLiteral("sibling"));
        parent = tree->AddNode(parent, QStringLiteral("deeper"));
        expected += QStringLiteral("12.");
    }
    EXPECT_EQ(TTestTree::NodeNumber(parent), expected);
    EXPECT_EQ(tree->NumberForNewChild(parent), expected + QStringLiteral("1."));
    // No node gives an empty number rather than an error.
    EXPECT_EQ(TTestTree::NodeNumber(nullptr), QString());
}

TEST_F(RunnerTest, JobImagesKeepTheBreakPointOffset)
{
    TTestNode *a1 = Step("a1", Case("A"));
    TJob *job = a1->Job();
    job->SetBreakPoint(true);
    // A node that has not run shows 7, and its break point adds 1. Disabled is 3, so the same node
    // shows 4 when switched off.
    EXPECT_EQ(a1->StateIndex(), 8);
    job->SetEnabled(false);
    EXPECT_EQ(a1->StateIndex(), 4);
    job->SetEnabled(true);
    EXPECT_EQ(a1->StateIndex(), 8);
    job->SetBreakPoint(true); // no change, no second offset
    EXPECT_EQ(a1->StateIndex(), 8);
    job->SetBreakPoint(false);
    EXPECT_EQ(a1->StateIndex(), 7);
    // Switching a dummy off and on must bring back the dummy image and not the one for not run.
    TTestNode *dummy = Build().Dummy(QStringLiteral("d"), nullptr);
    dummy->Job()->SetEnabled(false);
    dummy->Job()->SetEnabled(true);
    EXPECT_EQ(dummy->StateIndex(), siDummy);
}

// The images given to the children, and the image expected for their case without and with the
// flag that ignores children not run.
struct TChildRow {
    const char *fsName;
    std::vector<int> fImages;
    int fiImage;
    int fiIgnoringNotRun;
};

class ChildImageTest : public RunnerTest, public ::testing::WithParamInterface<TChildRow>
{
};

TEST_P(ChildImageTest, CaseImageFromItsChildren)
{
    TTestNode *a = Case("A");
    // Images are set directly, so combinations can be tested that a run would hardly produce.
    for (int image : GetParam().fImages)
        Step("s", a)->SetStateIndex(image);
    EXPECT_EQ(TJob::ImageFromChildren(a, false, 0), GetParam().fiImage);
    EXPECT_EQ(TJob::ImageFromChildren(a, true, 0), GetParam().fiIgnoringNotRun);
}

// A child at 7, not run, next to one at 13 gives 9, or 13 if children not run are ignored. The
// children 14 and 8 are the same pair with break points, so they give the same results. In the row
// with 1, 3, 4 and 2 no child counts, and 13 is what remains.
INSTANTIATE_TEST_SUITE_P(Rows, ChildImageTest,
    ::testing::Values(TChildRow { "AllPassed", { 13, 11, 12 }, 13, 13 },
        TChildRow { "FailedWins", { 13, 7, 6, 9 }, 5, 5 }, TChildRow { "NotRunMakesRunning", { 13, 7 }, 9, 13 },
        TChildRow { "RunningStaysRunning", { 9, 7 }, 9, 9 },
        TChildRow { "DummiesAndDisabledIgnored", { 1, 3, 4, 2 }, 13, 13 },
        TChildRow { "BreakPointOffsets", { 14, 8 }, 9, 13 }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(RunnerTest, ImageOutsideTheListRaises07020A)
{
    TTestNode *a = Case("A");
    // One above 14, the highest image the rows use. The 4 passed as the last argument comes back
    // in the exception and tells the caller's place.
    Step("s", a)->SetStateIndex(15);
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { TJob::ImageFromChildren(a, false, 4); }, 0x07020A, 4));
}

TEST_F(RunnerTest, ImagesAfterAChildChangesKeepTheCountsRight)
{
    TTestNode *a = Case("A");
    TTestNode *s = Step("s", a);
    // The failed image is replaced at once. If it were still counted, the case would show failed
    // although its one child has passed.
    s->SetStateIndex(siFailed);
    s->SetStateIndex(siOk);
    EXPECT_EQ(TJob::ImageFromChildren(a, false, 0), siOk);
    s->Job()->Reset();
    // Reset puts the child back to not run, and a case with such a child counts as running.
    EXPECT_EQ(TJob::ImageFromChildren(a, false, 0), siRunning);
}

TEST_F(RunnerTest, FindByLabelTakesTheFirstInTreeOrder)
{
    TTestNode *a = Case("A");
    TTestNode *deep = Step("Check", a);
    Step("check", Case("B"));
    EXPECT_EQ(fRunner->Tree()->FindByLabel(QStringLiteral("CHECK")), deep);
    // The number is not part of the label, so a search with the whole text finds nothing.
    EXPECT_EQ(fRunner->Tree()->FindByLabel(QStringLiteral("1.1. Check")), nullptr);
    EXPECT_EQ(fRunner->Tree()->FindByLabel(QStringLiteral("Chec")), nullptr);
    // Skips the children of A and lands on the next case.
    EXPECT_EQ(fRunner->Tree()->NextAfterSubtree(a), fRunner->Tree()->TopLevel(1));
}

// The lookup keeps its meaning however the tree came to be: tree order, not
// the order nodes were added; letter case folded as the comparison folds it;
// renamed, added and cleared nodes are seen by the next lookup.
TEST_F(RunnerTest, FindByLabelFollowsTheTreeAsItChanges)
{
    TTestTree *tree = fRunner->Tree();
    TTestNode *a = Case("A");
    TTestNode *later = Step("Check", Case("B"));
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("check")), later);
    // The lookup has already answered once, so this node must displace an answer found before it
    // was added.
    TTestNode *earlier = Step("CHECK", a); // added last, first in tree order
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("Check")), earlier);

    // The literal is split because the letters after \x9C would otherwise be read as more hex
    // digits of the escape.
    TTestNode *umlaut = Step("\xC3\x9C"
                             "ber",
        a); // "Über"
    // This letter takes two UTF-16 units, so folding one unit at a time would miss the match.
    TTestNode *deseret = Step("\xF0\x90\x90\x80", a); // U+10400, folds to U+10428
    EXPECT_EQ(tree->FindByLabel(QString::fromUtf8("\xC3\xBC"
                                                  "BER")),
        umlaut);
    EXPECT_EQ(tree->FindByLabel(QString::fromUtf8("\xF0\x90\x90\xA8")), deseret);
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("Ube")), nullptr);

    // The label begins after the first blank. A text without a blank has an empty label, and the
    // search for an empty one finds this node.
    TTestNode *unnamed = tree->AddNode(a, QStringLiteral("NoBlank"));
    EXPECT_EQ(tree->FindByLabel(QString()), unnamed);

    // After the new text the node is found under its new label, and the old label falls back to
    // the next match in tree order, the step in B.
    earlier->SetText(QStringLiteral("1.1. Renamed"));
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("check")), later);
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("renamed")), earlier);

    // The lookup must forget the nodes of the cleared tree, and a step added later with the same
    // label is found anew.
    tree->Clear();
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("check")), nullptr);
    TTestNode *fresh = Step("Check", Case("C"));
    EXPECT_EQ(tree->FindByLabel(QStringLiteral("check")), fresh);
}

TEST_F(RunnerTest, SerialsCountTheNodesInTheOrderAddedAndMarksFollowThem)
{
    TTestNode *a = Case("A");
    TTestNode *step = Step("Check", a);
    TTestNode *b = Case("B");
    // The serial is the position in the order of adding, starting at 0, and has nothing to do with
    // the number in the text.
    EXPECT_EQ(a->Serial(), 0);
    EXPECT_EQ(step->Serial(), 1);
    EXPECT_EQ(b->Serial(), 2);

    TNodeMarks marks;
    // Reading a node that has no mark gives -1 for not set. At is used where a value is written.
    EXPECT_EQ(marks.Of(b).StartedMs, -1);
    marks.At(b).StartedMs = 7;
    marks.At(step).ElapsedMs = 3;
    EXPECT_EQ(marks.Of(b).StartedMs, 7);
    EXPECT_EQ(marks.Of(step).ElapsedMs, 3);
    // The two times of a node are independent; setting one leaves the other at -1.
    EXPECT_EQ(marks.Of(step).StartedMs, -1);
    EXPECT_EQ(marks.Of(a).ElapsedMs, -1);

    fRunner->Tree()->Clear();
    // Serials start again at 0 with the new tree, so C gets the one A had. The marks have to be
    // cleared together with the tree, or new nodes would take over old times.
    marks.Clear();
    TTestNode *c = Case("C");
    EXPECT_EQ(c->Serial(), 0);
    EXPECT_EQ(marks.Of(c).StartedMs, -1);
}

} // namespace
