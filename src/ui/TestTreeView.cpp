#include "ui/TestTreeView.h"

#include "engine/TestTree.h"
#include "ui/Images.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <functional>

namespace {

constexpr int cFrameMs = 16;
// How long one frame may spend on the items: a reset of a large tree
// spreads over a few frames instead of blocking the window.
constexpr qint64 cBudgetMs = 8;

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

TTestTreeView::TTestTreeView(TTestTree *aTree, QWidget *aParent)
    : QTreeWidget(aParent)
    , FTree(aTree)
{
    for (int i = 1; i < int(FStateImages.size()); ++i)
        FStateImages[std::size_t(i)] = Images::StateImage(i);
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(19);
    // One line with one image a row: finding a row's place (to keep the
    // running step in view) costs the same however far down it is.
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

    setItemDelegate(new TEmphasisDelegate(
        [this](const QModelIndex &aIndex) {
            return FEmphasised != nullptr && NodeOf(itemFromIndex(aIndex)) == FEmphasised;
        },
        this));

    FFrame = new QTimer(this);
    FFrame->setSingleShot(true);
    FFrame->setInterval(cFrameMs);
    connect(FFrame, &QTimer::timeout, this, [this] { ShowPending(cBudgetMs); });
    connect(aTree, &TTestTree::NodeAdded, this, &TTestTreeView::Added);
    connect(aTree, &TTestTree::NodeChanged, this, &TTestTreeView::Changed);
    connect(aTree, &TTestTree::NodeExpandedChanged, this, &TTestTreeView::ExpandedChanged);
    connect(aTree, &TTestTree::SelectionChanged, this, &TTestTreeView::Selected);
    connect(aTree, &TTestTree::AboutToClear, this, &TTestTreeView::Cleared);
    connect(aTree, &TTestTree::Cleared, this, &TTestTreeView::Cleared);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &TTestTreeView::UserSelection);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *aItem) { UserExpansion(aItem, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *aItem) { UserExpansion(aItem, false); });
}

QTreeWidgetItem *TTestTreeView::FindItem(const TTestNode *aNode) const
{
    const auto it = FItems.find(aNode);
    return it == FItems.end() ? nullptr : it->second;
}

QTreeWidgetItem *TTestTreeView::ItemOf(const TTestNode *aNode) const
{
    if (FiChangedDone < FChanged.size())
        const_cast<TTestTreeView *>(this)->Flush();
    return FindItem(aNode);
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
    ShowPending(-1);
}

void TTestTreeView::ShowPending(qint64 iBudgetMs)
{
    QElapsedTimer clock;
    clock.start();
    while (FiChangedDone < FChanged.size()) {
        const TTestNode *node = FChanged[FiChangedDone++];
        if (QTreeWidgetItem *item = FindItem(node))
            Show(item, node);
        if (iBudgetMs >= 0 && FiChangedDone % 64 == 0 && clock.elapsed() >= iBudgetMs)
            break;
    }
    if (FiChangedDone < FChanged.size()) {
        FFrame->start();
        return;
    }
    FFrame->stop();
    FChanged.clear();
    FiChangedDone = 0;
}

TTestNode *TTestTreeView::NodeOf(const QTreeWidgetItem *aItem) const
{
    return aItem ? static_cast<TTestNode *>(aItem->data(0, Qt::UserRole).value<void *>()) : nullptr;
}

void TTestTreeView::Show(QTreeWidgetItem *aItem, const TTestNode *aNode)
{
    const int image = aNode->StateIndex();
    aItem->setText(0, aNode->Text());
    // An icon compares unequal to itself: set it only when the image changes.
    const QVariant shown = aItem->data(0, StateRole);
    if (shown.isValid() && shown.toInt() == image)
        return;
    aItem->setIcon(0, image > 0 && image < int(FStateImages.size()) ? FStateImages[std::size_t(image)] : QIcon());
    aItem->setData(0, StateRole, image);
}

void TTestTreeView::Added(TTestNode *aNode)
{
    QTreeWidgetItem *parent = aNode->Parent() ? ItemOf(aNode->Parent()) : nullptr;
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void *>(aNode)));
    FItems[aNode] = item;
    Show(item, aNode);
}

void TTestTreeView::Changed(TTestNode *aNode)
{
    if (fbDeferred) {
        FChanged.push_back(aNode);
        if (!FFrame->isActive())
            FFrame->start();
        return;
    }
    if (QTreeWidgetItem *item = ItemOf(aNode))
        Show(item, aNode);
}

void TTestTreeView::ExpandedChanged(TTestNode *aNode)
{
    if (QTreeWidgetItem *item = ItemOf(aNode)) {
        fbSyncing = true;
        item->setExpanded(aNode->Expanded());
        fbSyncing = false;
    }
}

void TTestTreeView::Selected(TTestNode *aNode)
{
    fbSyncing = true;
    QTreeWidgetItem *item = aNode ? ItemOf(aNode) : nullptr;
    if (item) {
        setCurrentItem(item);
        scrollToItem(item);
    } else {
        clearSelection();
    }
    fbSyncing = false;
}

QColor TTestTreeView::EmphasisColour()
{
    return Images::RunningColour();
}

void TTestTreeView::SetEmphasised(const TTestNode *aNode)
{
    if (aNode == FEmphasised)
        return;
    // Every node has its item from the start: no kept-back change needs
    // showing first.
    FEmphasised = aNode;
    viewport()->update();
    if (QTreeWidgetItem *item = aNode ? FindItem(aNode) : nullptr)
        scrollToItem(item);
}

void TTestTreeView::Cleared()
{
    FEmphasised = nullptr;
    // The nodes kept back are going.
    FFrame->stop();
    FChanged.clear();
    FiChangedDone = 0;
    fbSyncing = true;
    FItems.clear();
    clear();
    fbSyncing = false;
}

void TTestTreeView::UserSelection()
{
    if (fbSyncing)
        return;
    const QList<QTreeWidgetItem *> items = selectedItems();
    TTestNode *node = items.isEmpty() ? nullptr : NodeOf(items.first());
    emit NodeSelected(node);
    // While the process runs the tree keeps no selection of the operator's.
    if (FTree->Selected() != node)
        Selected(FTree->Selected());
}

void TTestTreeView::UserExpansion(QTreeWidgetItem *aItem, bool bExpanded)
{
    if (fbSyncing)
        return;
    if (TTestNode *node = NodeOf(aItem)) {
        fbSyncing = true;
        FTree->SetExpanded(node, bExpanded);
        fbSyncing = false;
    }
}

void TTestTreeView::mousePressEvent(QMouseEvent *aEvent)
{
    QTreeWidget::mousePressEvent(aEvent);
    if (aEvent->button() != Qt::LeftButton)
        return;
    TTestNode *node = NodeOf(itemAt(aEvent->position().toPoint()));
    emit NodeClicked(node, aEvent->modifiers());
}
