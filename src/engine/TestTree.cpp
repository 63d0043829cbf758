/*
 * Keeps a tree of nodes under a hidden root and reports changes to it through Qt signals. AddNode
 * appends a finished node to its parent's branch; a node's own setters climb to the root to find
 * the tree that emits for them. A branch also tallies its children's images, so AddNode and
 * SetStateIndex must keep tallies and images in step. Walks use parent links and sibling indexes,
 * and the same indexes yield numbers such as "2.4." on request. Label lookup goes through a hash
 * index that additions, text changes and Clear mark as stale.
 */
#include "TestTree.h"

#include "Job.h"

#include <algorithm>
#include <cstdint>

namespace {

// A number that 16 bits cannot hold becomes -32768 instead of wrapping to some other image: 65541
// would otherwise turn into 5, which Count takes as failed.
std::int16_t StoredImage(int iIndex)
{
    return iIndex >= INT16_MIN && iIndex <= INT16_MAX ? std::int16_t(iIndex) : std::int16_t(INT16_MIN);
}

// The label of a node's text, without a copy.
QStringView LabelView(const QString &aText)
{
    // Must cut the text at the same place as LabelOf. The view points into aText, so it is valid
    // no longer than that string stays unchanged.
    const qsizetype blank = aText.indexOf(QLatin1Char(' '));
    return blank < 0 ? QStringView() : QStringView(aText).mid(blank + 1);
}

// A hash of the text as a comparison ignoring case sees it: every UTF-16
// unit folded, a low surrogate together with the high one before it, just
// as QString::compare(Qt::CaseInsensitive) folds them; texts that compare
// equal so hash equal.
std::uint64_t FoldedHash(QStringView aText)
{
    std::uint64_t hash = 14695981039346656037ull;
    char16_t previous = 0;
    for (const QChar ch : aText) {
        const char16_t unit = ch.unicode();
        const char32_t point = QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(previous)
            ? QChar::surrogateToUcs4(previous, unit)
            : char32_t(unit);
        previous = unit;
        hash = (hash ^ QChar::toCaseFolded(point)) * 1099511628211ull;
    }
    return hash;
}

} // namespace

// A node without a parent is the root and gets its branch at once, because Tree() dereferences the
// root's branch unchecked. Other nodes get theirs on first use.
TTestNode::TTestNode(TTestTree *aTree, TTestNode *aParent, int iIndex)
    : FParent(aParent)
    , FiIndex(iIndex)
{
    if (!aParent)
        Branch().Tree = aTree;
}

TTestTree *TTestNode::Tree() const
{
    const TTestNode *root = this;
    while (root->FParent)
        root = root->FParent;
    return root->FBranch->Tree;
}

TTestNode::~TTestNode() = default;

// Gives childless nodes one shared empty list, so Children() can return a reference without making
// a branch.
const TTestNode::TChildren &TTestNode::NoChildren()
{
    static const TChildren none;
    return none;
}

TTestNode::TBranch &TTestNode::Branch()
{
    if (!FBranch)
        FBranch = std::make_unique<TBranch>();
    return *FBranch;
}

const TTestNode::TChildCounts &TTestNode::ChildCounts() const
{
    static const TChildCounts none;
    return FBranch ? FBranch->Counts : none;
}

TTestNode *TTestNode::Parent() const
{
    // The hidden root has no parent; its children are the top level.
    if (!FParent || !FParent->FParent)
        return nullptr;
    return FParent;
}

bool TTestNode::IsLastChild() const
{
    return FParent && FiIndex == FParent->ChildCount() - 1;
}

// Counts the parent links up to the hidden root: the root itself is 0, node "2.4." is 2.
int TTestNode::Level() const
{
    int level = 0;
    for (const TTestNode *node = this; node->FParent; node = node->FParent)
        ++level;
    return level;
}

void TTestNode::SetText(const QString &aText)
{
    if (FsText == aText)
        return;
    FsText = aText;
    Tree()->NotifyTextChanged(this);
}

QString TTestNode::LabelOf(const QString &aText)
{
    const int blank = int(aText.indexOf(QLatin1Char(' ')));
    return blank < 0 ? QString() : aText.mid(blank + 1);
}

// Adds iDelta to the tally that iImage belongs to. Images 1 to 4 have none, while 0, the image of
// a new node by default, lands in Invalid together with -32768. A node must be taken out under the
// image it was added with, or the tallies drift.
void TTestNode::Count(TChildCounts &aCounts, int iImage, int iDelta)
{
    switch (iImage) {
    case 1:
    case 2:
    case 3:
    case 4:
        break; // dummy, disabled: never taken into account
    case 5:
    case 6:
        aCounts.Failed += iDelta;
        break;
    case 7:
    case 8:
        aCounts.NotRun += iDelta;
        break;
    case 9:
    case 10:
        aCounts.Running += iDelta;
        break;
    case 11:
    case 12:
    case 13:
    case 14:
        aCounts.Passed += iDelta;
        break;
    default:
        aCounts.Invalid += iDelta;
        break;
    }
}

void TTestNode::SetStateIndex(int iIndex)
{
    // Narrowed before the comparison, so 50000 after 40000 is no change: both are stored as
    // -32768.
    iIndex = StoredImage(iIndex);
    if (FiStateIndex == iIndex)
        return;
    // Moves the node from its old tally to the new one. This has to happen before FiStateIndex is
    // overwritten, since the old image tells which tally to lower.
    if (FParent) {
        Count(FParent->Branch().Counts, FiStateIndex, -1);
        Count(FParent->Branch().Counts, iIndex, +1);
    }
    FiStateIndex = std::int16_t(iIndex);
    Tree()->NotifyChanged(this);
}

void TTestNode::SetJob(std::unique_ptr<TJob> aJob)
{
    // Destroys the former job, if there was one. The node owns the new job, which gets a plain
    // pointer back; no signal is emitted.
    FJob = std::move(aJob);
    if (FJob)
        FJob->fTreeNode = this;
}

TTestTree::TTestTree(QObject *aParent)
    : QObject(aParent)
    , FRoot(std::make_unique<TTestNode>(this, nullptr, 0))
{
}

TTestTree::~TTestTree()
{
    // Jobs detach from running commands in their destructors; do it while
    // the tree is still whole.
    if (FRoot->FBranch)
        FRoot->FBranch->Children.clear();
}

QString TTestTree::NumberForNewChild(const TTestNode *aParent) const
{
    const TTestNode *parent = aParent ? aParent : FRoot.get();
    return Number(parent, parent->ChildCount() + 1);
}

TTestNode *TTestTree::AddNode(TTestNode *aParent, const QString &aText, std::unique_ptr<TJob> aJob, int iStateIndex)
{
    TTestNode *parent = aParent ? aParent : FRoot.get();
    // Passes aParent and not parent, so observers see null for the top level instead of the hidden
    // root.
    emit NodeAboutToBeAdded(aParent, parent->ChildCount());
    auto node = std::make_unique<TTestNode>(this, parent, parent->ChildCount());
    TTestNode *result = node.get();
    // Fields are set directly, because SetText and SetStateIndex would emit NodeChanged for a node
    // not yet announced.
    result->FsText = aText;
    result->FiSerial = std::uint32_t(FiNodeCount);
    result->FiStateIndex = StoredImage(iStateIndex);
    TTestNode::TBranch &branch = parent->Branch();
    TTestNode::Count(branch.Counts, result->FiStateIndex, +1);
    result->SetJob(std::move(aJob));
    branch.Children.push_back(std::move(node));
    ++FiNodeCount;
    fbLabelsIndexed = false;
    emit NodeAdded(result);
    return result;
}

void TTestTree::Clear()
{
    // Observers hear this while the nodes still exist. The selection is then dropped without a
    // SelectionChanged.
    emit AboutToClear();
    FSelected = nullptr;
    // Empties the branch rather than resetting it, because the branch also holds the Tree pointer
    // that nodes added later depend on.
    if (FRoot->FBranch) {
        FRoot->FBranch->Children.clear();
        FRoot->FBranch->Counts = {};
    }
    FiNodeCount = 0;
    fbLabelsIndexed = false;
    FLabels = {};
    emit Cleared();
}

TTestNode *TTestTree::First() const
{
    return IsEmpty() ? nullptr : FRoot->Child(0);
}

// Climbs until the node or an ancestor has a following sibling. With nodes 1., 1.1., 1.2. and 2.,
// a call for 1.2. finds no sibling, steps up to 1. and returns 2. Past the last node the climb
// reaches the root and gives null.
TTestNode *TTestTree::NextAfterSubtree(const TTestNode *aNode) const
{
    for (const TTestNode *node = aNode; node && node->FParent; node = node->FParent) {
        const TTestNode *parent = node->FParent;
        if (node->FiIndex + 1 < parent->ChildCount())
            return parent->Child(node->FiIndex + 1);
    }
    return nullptr;
}

TTestNode *TTestTree::Next(const TTestNode *aNode) const
{
    if (!aNode)
        return nullptr;
    if (aNode->HasChildren())
        return aNode->Child(0);
    return NextAfterSubtree(aNode);
}

void TTestTree::ForEach(const std::function<void(TTestNode *)> &aVisit) const
{
    // Next is asked after the visit, so children the visitor adds to the visited node are reached
    // too. The node itself must survive the visit.
    for (TTestNode *node = First(); node; node = Next(node))
        aVisit(node);
}

void TTestTree::ForEachInSubtree(TTestNode *aNode, const std::function<void(TTestNode *)> &aVisit) const
{
    if (!aNode)
        return;
    // Fixed before the first visit; null when nothing follows the subtree, and the walk then runs
    // to the end of the tree.
    const TTestNode *end = NextAfterSubtree(aNode);
    for (TTestNode *node = aNode; node && node != end; node = Next(node))
        aVisit(node);
}

void TTestTree::IndexLabels() const
{
    FLabels.clear();
    FLabels.reserve(std::size_t(FiNodeCount));
    for (TTestNode *node = First(); node; node = Next(node))
        FLabels.push_back({ FoldedHash(LabelView(node->FsText)), node });
    // A stable sort keeps nodes of one hash in tree order, which is what makes FindByLabel return
    // the first match.
    std::stable_sort(
        FLabels.begin(), FLabels.end(), [](const TLabelEntry &a, const TLabelEntry &b) { return a.fiHash < b.fiHash; });
    fbLabelsIndexed = true;
}

TTestNode *TTestTree::FindByLabel(const QString &aName) const
{
    if (!fbLabelsIndexed)
        IndexLabels();
    const std::uint64_t hash = FoldedHash(aName);
    auto it = std::lower_bound(FLabels.begin(), FLabels.end(), hash,
        [](const TLabelEntry &aEntry, std::uint64_t iHash) { return aEntry.fiHash < iHash; });
    // Different labels can share a hash, so each candidate's text is compared as well.
    for (; it != FLabels.end() && it->fiHash == hash; ++it) {
        if (LabelView(it->fNode->FsText).compare(aName, Qt::CaseInsensitive) == 0)
            return it->fNode;
    }
    return nullptr;
}

QString TTestTree::NodeNumber(const TTestNode *aNode)
{
    return Number(aNode, 0);
}

// aNode's number, and with iNext > 0 that of a child numbered iNext below
// it: written from the last level back into one buffer, one string made.
std::size_t TTestTree::PutNumber(TDigits &aDigits, const TTestNode *&aNode, int iNext)
{
    std::size_t start = aDigits.size();
    // Writes the dot, then the digits from the last one, moving left: 24 goes in as '.', '4', '2'.
    const auto put = [&](int iNumber) {
        aDigits[--start] = '.';
        for (unsigned value = unsigned(iNumber); value != 0; value /= 10)
            aDigits[--start] = char('0' + value % 10);
    };
    if (iNext > 0)
        put(iNext);
    // With node 2.4. and iNext 1 the buffer ends in "2.4.1." and start is 250. If every level
    // fits, aNode ends on the hidden root, so callers test FParent to see whether levels remain. A
    // level needs up to 11 characters, ten digits and a dot.
    for (; aNode && aNode->FParent; aNode = aNode->FParent) {
        // Deeper than the buffer holds: aNode is left where it stopped.
        if (start < 11)
            return start;
        put(aNode->FiIndex + 1);
    }
    return start;
}

QString TTestTree::Number(const TTestNode *aNode, int iNext)
{
    TDigits digits;
    const TTestNode *node = aNode;
    const std::size_t start = PutNumber(digits, node, iNext);
    const QString tail = QString::fromLatin1(digits.data() + start, qsizetype(digits.size() - start));
    // The levels above the buffer's depth come first.
    return node && node->FParent ? Number(node, 0) + tail : tail;
}

QString TTestTree::TextForNewChild(const TTestNode *aParent, QStringView aLabel) const
{
    const TTestNode *parent = aParent ? aParent : FRoot.get();
    TDigits digits;
    const TTestNode *node = parent;
    const std::size_t start = PutNumber(digits, node, parent->ChildCount() + 1);
    // Some levels did not fit the buffer, so Number builds the whole number, recursing for the
    // upper levels.
    if (node && node->FParent) {
        QString text = Number(parent, parent->ChildCount() + 1);
        text.append(QLatin1Char(' ')).append(aLabel);
        return text;
    }
    const qsizetype length = qsizetype(digits.size() - start);
    // The string starts uninitialized, so the code below must fill exactly this length: "2.4." and
    // "Abc" give 4 + 1 + 3 = 8.
    QString text(length + 1 + aLabel.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (std::size_t i = start; i < digits.size(); ++i)
        *out++ = QLatin1Char(digits[i]);
    *out++ = QLatin1Char(' ');
    std::copy(aLabel.begin(), aLabel.end(), out);
    return text;
}

void TTestTree::Select(TTestNode *aNode)
{
    if (FSelected == aNode)
        return;
    FSelected = aNode;
    emit SelectionChanged(aNode);
}

void TTestTree::SetExpanded(TTestNode *aNode, bool bExpanded)
{
    if (!aNode || aNode->fbExpanded == bExpanded)
        return;
    aNode->fbExpanded = bExpanded;
    emit NodeExpandedChanged(aNode);
}

void TTestTree::ExpandAll()
{
    // Childless nodes are set to collapsed. SetExpanded signals just those nodes whose flag flips.
    ForEach([this](TTestNode *aNode) { SetExpanded(aNode, aNode->HasChildren()); });
}

void TTestTree::CollapseAll()
{
    ForEach([this](TTestNode *aNode) { SetExpanded(aNode, false); });
}

void TTestTree::ExpandDefault()
{
    ForEach([this](TTestNode *aNode) { SetExpanded(aNode, aNode->Job() && aNode->Job()->Expanded()); });
}

void TTestTree::NotifyChanged(TTestNode *aNode)
{
    emit NodeChanged(aNode);
}

void TTestTree::NotifyTextChanged(TTestNode *aNode)
{
    // Marking the index stale defers the rebuild to the next FindByLabel, so a run of renames
    // costs one rebuild.
    fbLabelsIndexed = false;
    NotifyChanged(aNode);
}

// Grows the table up to the node's serial. The reference points into the vector, so a later call
// for a higher serial can invalidate it.
TNodeMarks::TMark &TNodeMarks::At(const TTestNode *aNode)
{
    const auto serial = std::size_t(aNode->Serial());
    if (serial >= FMarks.size())
        FMarks.resize(serial + 1);
    return FMarks[serial];
}

TNodeMarks::TMark TNodeMarks::Of(const TTestNode *aNode) const
{
    const auto serial = std::size_t(aNode->Serial());
    return serial < FMarks.size() ? FMarks[serial] : TMark();
}
