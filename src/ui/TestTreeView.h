#pragma once

// The test-case tree on screen: a mirror of the runner's TTestTree that
// follows its signals, shows each node's state image and reports the
// operator's selections and clicks with their modifier keys.

#include <QIcon>
#include <QTreeWidget>

#include <QTimer>

#include <array>
#include <unordered_map>
#include <vector>

class TTestNode;
class TTestTree;

class TTestTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    // The item data role that holds the node's state image index.
    static constexpr int StateRole = Qt::UserRole + 1;

    explicit TTestTreeView(TTestTree *aTree, QWidget *aParent = nullptr);

    // The item as it shows the node now (what is kept back is shown first).
    QTreeWidgetItem *ItemOf(const TTestNode *aNode) const;

    // While deferred, changed nodes are shown at most once per frame, and a
    // frame shows at most a slice of them so that input is never kept
    // waiting; each item ends up showing its node's latest state. Ending the
    // deferral shows what is kept back at once.
    void SetDeferred(bool bDeferred);
    // Shows the kept-back changes now.
    void Flush();
    TTestNode *NodeOf(const QTreeWidgetItem *aItem) const;

    // The running step: drawn emphasised (bold on amber, the colour of the
    // running banner) and kept in view; null for none. Apart from the
    // selection, which a running process keeps empty.
    void SetEmphasised(const TTestNode *aNode);
    const TTestNode *Emphasised() const { return FEmphasised; }
    static QColor EmphasisColour();

signals:
    // A click on a node, after the selection followed it.
    void NodeClicked(TTestNode *aNode, Qt::KeyboardModifiers eModifiers);
    void NodeSelected(TTestNode *aNode);

protected:
    void mousePressEvent(QMouseEvent *aEvent) override;

private:
    void Added(TTestNode *aNode);
    void Changed(TTestNode *aNode);
    void ExpandedChanged(TTestNode *aNode);
    void Selected(TTestNode *aNode);
    void Cleared();
    void UserSelection();
    void UserExpansion(QTreeWidgetItem *aItem, bool bExpanded);
    void Show(QTreeWidgetItem *aItem, const TTestNode *aNode);
    // Shows kept-back changes for up to iBudgetMs (all of them when < 0).
    void ShowPending(qint64 iBudgetMs);
    QTreeWidgetItem *FindItem(const TTestNode *aNode) const;

    TTestTree *FTree;
    std::array<QIcon, 15> FStateImages;
    std::unordered_map<const TTestNode *, QTreeWidgetItem *> FItems;
    bool fbSyncing = false;
    bool fbDeferred = false;
    std::vector<const TTestNode *> FChanged;
    std::size_t FiChangedDone = 0;
    QTimer *FFrame;
    const TTestNode *FEmphasised = nullptr;
};
