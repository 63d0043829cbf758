/*
 * Shows a TTestTree in a QTreeView and carries changes both ways. The model hands out the nodes
 * themselves as indexes and keeps one image number per node, which stays as it was until Show
 * copies the node's state. Changed shows a node at once or, while deferred, widens a row range in
 * FChanged that Flush shows a frame later. The operator's selections and expansions come in
 * through UserSelection and UserExpansion, and fbSyncing keeps the view's own updates from being
 * taken for theirs. The node pointers held here are dropped on AboutToClear.
 */
#include "ui/TestTreeView.h"

#include "engine/TestTree.h"
#include "ui/Images.h"

#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr int cFrameMs = 16;

// Draws emphasised the rows its predicate picks.
class TEmphasisDelegate : public QStyledItemDelegate
{
public:
    TEmphasisDelegate(std::function<bool(const QModelIndex &)> aEmphasised, QObject *aParent)
        : QStyledItemDelegate(aParent)
        , FEmphasised(std::move(aEmphasised))
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *aOption, const QModelIndex &aIndex) const override
    {
        // The base call fills font and brushes from the model, so the emphasis has to come after
        // it or be overwritten.
        QStyledItemDelegate::initStyleOption(aOption, aIndex);
        if (!FEmphasised(aIndex))
            return;
        aOption->font.setBold(true);
        aOption->backgroundBrush = TTestTreeView::EmphasisColour();
        aOption->palette.setColor(QPalette::Text, Qt::black);
    }

private:
    std::function<bool(const QModelIndex &)> FEmphasised;
};

} // namespace

// The tree as Qt's views read it. Each node is its own index; the texts come
// from the nodes, the images from what the view was last told, so a change
// kept back stays unseen until it is shown.
class TTestTreeModel : public QAbstractItemModel
{
public:
    explicit TTestTreeModel(TTestTree *aTree, QObject *aParent)
        : QAbstractItemModel(aParent)
        , FTree(aTree)
    {
        // Entry 0 stays an empty icon, so a node in state 0 shows no image.
        for (int i = 1; i < int(FStateImages.size()); ++i)
            FStateImages[std::size_t(i)] = Images::StateImage(i);
        // The tree may already hold nodes. Take writes at the node's serial, so the list needs its
        // full size first and each serial must lie below NodeCount.
        FShown.resize(std::size_t(aTree->NodeCount()));
        aTree->ForEach([this](TTestNode *aNode) { Take(aNode); });
        // Qt wants beginInsertRows before the row exists and endInsertRows after it, so the tree
        // has to emit its two signals around each single insertion.
        connect(aTree, &TTestTree::NodeAboutToBeAdded, this,
            [this](TTestNode *aParent, int iRow) { beginInsertRows(IndexOf(aParent), iRow, iRow); });
        connect(aTree, &TTestTree::NodeAdded, this, [this](TTestNode *aNode) {
            // Pushing at the end fits only if serials count up without gaps: with five nodes
            // present, the next must have serial 5. The entry is made before endInsertRows because
            // the view may ask for data during that call.
            FShown.push_back(std::int16_t(aNode->StateIndex()));
            endInsertRows();
        });
        connect(aTree, &TTestTree::AboutToClear, this, [this] { beginResetModel(); });
        connect(aTree, &TTestTree::Cleared, this, [this] {
            // With the list empty again, the nodes added next must be numbered from 0.
            FShown = {};
            endResetModel();
        });
    }

    QModelIndex IndexOf(const TTestNode *aNode) const
    {
        // Null gives the invalid index, which Qt takes for the invisible root; that is how
        // top-level nodes get their parent.
        return aNode ? createIndex(aNode->Index(), 0, const_cast<TTestNode *>(aNode)) : QModelIndex();
    }

    static TTestNode *NodeOf(const QModelIndex &aIndex)
    {
        return aIndex.isValid() ? static_cast<TTestNode *>(aIndex.internalPointer()) : nullptr;
    }

    QModelIndex index(int iRow, int iColumn, const QModelIndex &aParent) const override
    {
        const TTestNode *parent = NodeOf(aParent);
        const int count = parent ? parent->ChildCount() : FTree->TopLevelCount();
        if (iColumn != 0 || iRow < 0 || iRow >= count)
            return QModelIndex();
        return IndexOf(parent ? parent->Child(iRow) : FTree->TopLevel(iRow));
    }

    QModelIndex parent(const QModelIndex &aChild) const override
    {
        const TTestNode *node = NodeOf(aChild);
        return node ? IndexOf(node->Parent()) : QModelIndex();
    }

    int rowCount(const QModelIndex &aParent) const override
    {
        // By Qt's convention only column 0 has children.
        if (aParent.column() > 0)
            return 0;
        const TTestNode *parent = NodeOf(aParent);
        return parent ? parent->ChildCount() : FTree->TopLevelCount();
    }

    int columnCount(const QModelIndex &) const override { return 1; }

    QVariant data(const QModelIndex &aIndex, int iRole) const override
    {
        const TTestNode *node = NodeOf(aIndex);
        if (!node)
            return QVariant();
        switch (iRole) {
        case Qt::DisplayRole:
            return node->Text();
        case Qt::DecorationRole: {
            const int image = Shown(node);
            return image > 0 && image < int(FStateImages.size()) ? FStateImages[std::size_t(image)] : QIcon();
        }
        case TTestTreeView::StateRole:
            // This is the state on show, which may be older than the node's own while changes are
            // kept back.
            return Shown(node);
        default:
            return QVariant();
        }
    }

    // Shows one node's state now.
    void Show(const TTestNode *aNode)
    {
        // The copy comes before the notice, since the view answers dataChanged by reading data,
        // which looks at FShown.
        Take(aNode);
        const QModelIndex index = IndexOf(aNode);
        emit dataChanged(index, index);
    }

    // Shows the states of aParent's children from row iFirst to iLast with
    // one notice: a view handles a notice per row far more slowly than one
    // per range.
    void Show(const TTestNode *aParent, int iFirst, int iLast)
    {
        for (int row = iFirst; row <= iLast; ++row)
            Take(aParent ? aParent->Child(row) : FTree->TopLevel(row));
        emit dataChanged(index(iFirst, 0, IndexOf(aParent)), index(iLast, 0, IndexOf(aParent)));
    }

private:
    int Shown(const TTestNode *aNode) const { return FShown[std::size_t(aNode->Serial())]; }
    void Take(const TTestNode *aNode) { FShown[std::size_t(aNode->Serial())] = std::int16_t(aNode->StateIndex()); }

    TTestTree *FTree;
    std::array<QIcon, 15> FStateImages;
    // The image each node shows, by its serial.
    std::vector<std::int16_t> FShown;
};

TTestTreeView::TTestTreeView(TTestTree *aTree, QWidget *aParent)
    : QTreeView(aParent)
    , FTree(aTree)
    , FModel(new TTestTreeModel(aTree, this))
{
    setModel(FModel);
    setHeaderHidden(true);
    setIndentation(19);
    // Every row is one line with one image: the view need not measure rows,
    // and finding a row's place costs the same however far down it is.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setToolTip(QStringLiteral("Loaded test cases"));
    setStatusTip(toolTip());
    // The selection stays visible while the focus is elsewhere.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(
        QPalette::Inactive, QPalette::HighlightedText, colours.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);

    // The delegate asks again at each painting, so a new emphasis needs just a repaint. Without
    // the null test, an index with no node would match while nothing is emphasised.
    setItemDelegate(new TEmphasisDelegate(
        [this](const QModelIndex &aIndex) { return FEmphasised != nullptr && NodeOf(aIndex) == FEmphasised; }, this));

    FFrame = new QTimer(this);
    FFrame->setSingleShot(true);
    FFrame->setInterval(cFrameMs);
    connect(FFrame, &QTimer::timeout, this, &TTestTreeView::Flush);
    connect(aTree, &TTestTree::NodeChanged, this, &TTestTreeView::Changed);
    connect(aTree, &TTestTree::NodeExpandedChanged, this, &TTestTreeView::ExpandedChanged);
    connect(aTree, &TTestTree::SelectionChanged, this, &TTestTreeView::Selected);
    // The nodes kept back, and the one emphasised, are going.
    connect(aTree, &TTestTree::AboutToClear, this, &TTestTreeView::DropPending);
    connect(aTree, &TTestTree::AboutToClear, this, [this] { FEmphasised = nullptr; });
    // This selection model was made by setModel above. Another setModel call would bring a new
    // one, without this connection.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TTestTreeView::UserSelection);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &aIndex) { UserExpansion(aIndex, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &aIndex) { UserExpansion(aIndex, false); });
}

TTestTreeView::~TTestTreeView() = default;

QModelIndex TTestTreeView::IndexOf(const TTestNode *aNode) const
{
    // A caller may read StateRole through the index, so pending states are shown first. The cast
    // is needed because Flush changes the view's bookkeeping, though not the tree.
    if (!FChanged.empty())
        const_cast<TTestTreeView *>(this)->Flush();
    return FModel->IndexOf(aNode);
}

TTestNode *TTestTreeView::NodeOf(const QModelIndex &aIndex)
{
    return TTestTreeModel::NodeOf(aIndex);
}

void TTestTreeView::SetDeferred(bool bDeferred)
{
    if (fbDeferred == bDeferred)
        return;
    fbDeferred = bDeferred;
    if (!bDeferred)
        Flush();
}

void TTestTreeView::Flush()
{
    FFrame->stop();
    for (const TChangedRows &rows : FChanged)
        FModel->Show(rows.fParent, rows.fiFirst, rows.fiLast);
    DropPending();
}

void TTestTreeView::DropPending()
{
    FFrame->stop();
    FChanged.clear();
    FChangedParents.clear();
    // With FChanged empty, index 0 is already out of range, so KeepBack looks the next parent up
    // afresh.
    FiLastChanged = 0;
}

// Widens the changed rows of the node's parent: the last parent changed is
// tried first, since a run changes a case's steps one after the other.
void TTestTreeView::KeepBack(const TTestNode *aNode)
{
    const TTestNode *parent = aNode->Parent();
    const int row = aNode->Index();
    if (FiLastChanged >= FChanged.size() || FChanged[FiLastChanged].fParent != parent) {
        // The map holds each parent's position in FChanged. A new parent gets the current size, so
        // its range must be pushed right away to land there. Top-level nodes share the null parent
        // as their key.
        const auto [it, added] = FChangedParents.try_emplace(parent, FChanged.size());
        if (added)
            FChanged.push_back({ parent, row, row });
        FiLastChanged = it->second;
    }
    // Changes in rows 3, 4 and 7 leave the range 3 to 7. Rows 5 and 6 are then copied again from
    // their nodes, which costs little.
    TChangedRows &rows = FChanged[FiLastChanged];
    rows.fiFirst = std::min(rows.fiFirst, row);
    rows.fiLast = std::max(rows.fiLast, row);
}

void TTestTreeView::Changed(TTestNode *aNode)
{
    if (fbDeferred) {
        KeepBack(aNode);
        // A timer already running is left alone. Restarting it at each change would put the
        // display off for as long as changes keep coming.
        if (!FFrame->isActive())
            FFrame->start();
        return;
    }
    Flush();
    FModel->Show(aNode);
}

void TTestTreeView::ExpandedChanged(TTestNode *aNode)
{
    // setExpanded emits expanded or collapsed before it returns, and without the flag
    // UserExpansion would send the change back to the tree.
    fbSyncing = true;
    setExpanded(FModel->IndexOf(aNode), aNode->Expanded());
    fbSyncing = false;
}

void TTestTreeView::Selected(TTestNode *aNode)
{
    // Keeps UserSelection from reporting the tree's own selection as the operator's. No node
    // clears the selection.
    fbSyncing = true;
    const QModelIndex index = IndexOf(aNode);
    if (index.isValid()) {
        setCurrentIndex(index);
        scrollTo(index);
    } else {
        clearSelection();
    }
    fbSyncing = false;
}

QColor TTestTreeView::EmphasisColour()
{
    return Images::RunningColour();
}

// Every node has its index from the start: no kept-back change needs
// showing first.
void TTestTreeView::SetEmphasised(const TTestNode *aNode)
{
    if (aNode == FEmphasised)
        return;
    FEmphasised = aNode;
    // The row that loses the emphasis and the one that gains it both need painting, so the whole
    // viewport is updated.
    viewport()->update();
    if (aNode)
        scrollTo(FModel->IndexOf(aNode));
}

void TTestTreeView::UserSelection()
{
    if (fbSyncing)
        return;
    const QModelIndexList indexes = selectionModel()->selectedIndexes();
    TTestNode *node = indexes.isEmpty() ? nullptr : NodeOf(indexes.first());
    emit NodeSelected(node);
    // While the process runs the tree keeps no selection of the operator's.
    if (FTree->Selected() != node)
        Selected(FTree->Selected());
}

void TTestTreeView::UserExpansion(const QModelIndex &aIndex, bool bExpanded)
{
    if (fbSyncing)
        return;
    if (TTestNode *node = NodeOf(aIndex)) {
        // If the tree answers with NodeExpandedChanged, ExpandedChanged finds the view already in
        // that state.
        fbSyncing = true;
        FTree->SetExpanded(node, bExpanded);
        fbSyncing = false;
    }
}

void TTestTreeView::mousePressEvent(QMouseEvent *aEvent)
{
    // The base class moves the selection, so NodeSelected goes out before NodeClicked.
    QTreeView::mousePressEvent(aEvent);
    if (aEvent->button() != Qt::LeftButton)
        return;
    // A click below the last row has no index, so NodeClicked then carries null.
    TTestNode *node = NodeOf(indexAt(aEvent->position().toPoint()));
    emit NodeClicked(node, aEvent->modifiers());
}
