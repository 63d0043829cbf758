#pragma once

// The test-case tree: one node per test case and test step, each owning its
// job. The tree is the model the main window and the headless runner show;
// they follow it through its signals.

#include "foundation/BlockPool.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TJob;
class TTestTree;

class TTestNode : public TPooled
{
public:
    TTestNode(TTestTree *aTree, TTestNode *aParent, int iIndex);
    ~TTestNode();

    TTestNode(const TTestNode &) = delete;
    TTestNode &operator=(const TTestNode &) = delete;

    TTestTree *Tree() const;
    // Null for a top-level node.
    TTestNode *Parent() const;
    int Index() const { return FiIndex; }
    int ChildCount() const { return int(Children().size()); }
    TTestNode *Child(int iIndex) const { return Children().at(std::size_t(iIndex)).get(); }
    bool HasChildren() const { return !Children().empty(); }
    bool IsLastChild() const;
    // 1 for a top-level node.
    int Level() const;

    QString Text() const { return FsText; }
    void SetText(const QString &aText);
    // The text after its first blank: the label the flow commands name.
    QString Label() const { return LabelOf(FsText); }
    static QString LabelOf(const QString &aText);

    int StateIndex() const { return FiStateIndex; }
    void SetStateIndex(int iIndex);

    TJob *Job() const { return FJob.get(); }
    void SetJob(std::unique_ptr<TJob> aJob);

    // The view's current expansion (the job keeps the default).
    bool Expanded() const { return fbExpanded; }

    // How many children show each kind of image; kept up to date as the
    // children's images change, so a test case's image costs no walk.
    struct TChildCounts {
        int Failed = 0;
        int NotRun = 0;
        int Running = 0;
        int Passed = 0;
        int Invalid = 0;
    };
    const TChildCounts &ChildCounts() const;

    // 0 for the first node added to its tree, one more for each node added
    // after it; the count starts again when the tree is cleared.
    int Serial() const { return int(FiSerial); }

private:
    friend class TTestTree;
    static void Count(TChildCounts &aCounts, int iImage, int iDelta);
    using TChildren = std::vector<std::unique_ptr<TTestNode>>;
    struct TBranch {
        TChildren Children;
        TChildCounts Counts;
        // Set in the hidden root's only: every node finds its tree there.
        TTestTree *Tree = nullptr;
    };
    const TChildren &Children() const { return FBranch ? FBranch->Children : NoChildren(); }
    static const TChildren &NoChildren();
    TBranch &Branch();
    TTestNode *FParent;
    // Made with the first child: most nodes are steps, which have none.
    std::unique_ptr<TBranch> FBranch;
    std::unique_ptr<TJob> FJob;
    QString FsText;
    int FiIndex;
    // Images are 0 to 14; a number beyond this range is kept as the
    // invalid -32768 (a node of the hundreds of thousands stays small).
    std::int16_t FiStateIndex = 0;
    bool fbExpanded = false;
    std::uint32_t FiSerial = 0;
};

// Start and duration marks that whoever follows the tree's images (the
// headless runner's step clock, the run record) keeps per node, in a table
// indexed by the node's serial: a step costs no lookup, and the nodes carry
// nothing for observers that are not there. Its owner clears it whenever
// the tree is cleared, since serials start again then.
class TNodeMarks
{
public:
    struct TMark {
        std::int64_t StartedMs = -1;
        std::int32_t ElapsedMs = -1;
    };
    // The node's mark, unset until first written.
    TMark &At(const TTestNode *aNode);
    TMark Of(const TTestNode *aNode) const;
    void Clear() { FMarks.clear(); }

private:
    std::vector<TMark> FMarks;
};

class TTestTree : public QObject
{
    Q_OBJECT
public:
    explicit TTestTree(QObject *aParent = nullptr);
    ~TTestTree() override;

    // Appends a node as last child of aParent (null: top level), complete
    // with its text, job and state image before NodeAdded announces it.
    TTestNode *AddNode(
        TTestNode *aParent, const QString &aText, std::unique_ptr<TJob> aJob = nullptr, int iStateIndex = 0);
    // The number the next child of aParent will get ("2.4.").
    QString NumberForNewChild(const TTestNode *aParent) const;
    // That number, a blank and aLabel: the text of a new node, in one piece.
    QString TextForNewChild(const TTestNode *aParent, QStringView aLabel) const;
    // Deletes every node and its job.
    void Clear();

    bool IsEmpty() const { return !FRoot->HasChildren(); }
    int TopLevelCount() const { return FRoot->ChildCount(); }
    TTestNode *TopLevel(int iIndex) const { return FRoot->Child(iIndex); }
    int NodeCount() const { return FiNodeCount; }

    // Tree order, depth first: children before following siblings.
    TTestNode *First() const;
    TTestNode *Next(const TTestNode *aNode) const;
    // The next node after aNode's whole subtree.
    TTestNode *NextAfterSubtree(const TTestNode *aNode) const;
    void ForEach(const std::function<void(TTestNode *)> &aVisit) const;
    // The subtree of aNode, aNode first.
    void ForEachInSubtree(TTestNode *aNode, const std::function<void(TTestNode *)> &aVisit) const;

    // First node in tree order whose Label equals aName ignoring case. The
    // labels are indexed at the first lookup after the tree changed, so a
    // jump costs the same in a tree of any size.
    TTestNode *FindByLabel(const QString &aName) const;
    // "2.3.1.": the 1-based position among siblings on every level.
    static QString NodeNumber(const TTestNode *aNode);

    TTestNode *Selected() const { return FSelected; }
    void Select(TTestNode *aNode);

    void SetExpanded(TTestNode *aNode, bool bExpanded);
    void ExpandAll();
    void CollapseAll();
    // Expands the nodes whose job is marked expanded, collapses the others.
    void ExpandDefault();

    // Called by the nodes.
    void NotifyChanged(TTestNode *aNode);
    void NotifyTextChanged(TTestNode *aNode);

signals:
    // Before a node becomes child iRow of aParent (null: top level).
    void NodeAboutToBeAdded(TTestNode *aParent, int iRow);
    void NodeAdded(TTestNode *aNode);
    // Text or state image changed.
    void NodeChanged(TTestNode *aNode);
    void NodeExpandedChanged(TTestNode *aNode);
    void SelectionChanged(TTestNode *aNode);
    void AboutToClear();
    void Cleared();

private:
    using TDigits = std::array<char, 256>;
    // Writes aNode's number (with iNext as a last level) backwards into the
    // end of aDigits and returns where it starts; aNode is left at the node
    // whose level did not fit, null when all did.
    static std::size_t PutNumber(TDigits &aDigits, const TTestNode *&aNode, int iNext);
    static QString Number(const TTestNode *aNode, int iNext);
    void IndexLabels() const;

    // Every node by the hash of its folded label, nodes of one hash in tree
    // order; empty and stale once the tree changes.
    struct TLabelEntry {
        std::uint64_t fiHash;
        TTestNode *fNode;
    };
    mutable std::vector<TLabelEntry> FLabels;
    mutable bool fbLabelsIndexed = false;
    std::unique_ptr<TTestNode> FRoot;
    TTestNode *FSelected = nullptr;
    int FiNodeCount = 0;
};
