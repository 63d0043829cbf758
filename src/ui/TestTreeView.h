#pragma once

// The test-case tree on screen: a view of the runner's TTestTree through a
// model that reads the nodes themselves, so a node costs the window only
// the image it shows. The view follows the tree's signals, shows each
// node's state image and reports the operator's selections and clicks with
// their modifier keys.

#include <QTimer>
#include <QTreeView>

#include <unordered_map>
#include <vector>

class TTestNode;
class TTestTree;
class TTestTreeModel;

class TTestTreeView : public QTreeView
{
    Q_OBJECT
public:
    // The item data role that holds the node's state image index.
    static constexpr int StateRole = Qt::UserRole + 1;

    explicit TTestTreeView(TTestTree *aTree, QWidget *aParent = nullptr);
    ~TTestTreeView() override;

    // The index of the node as it shows it now (what is kept back is shown
    // first); invalid for no node.
    QModelIndex IndexOf(const TTestNode *aNode) const;
    static TTestNode *NodeOf(const QModelIndex &aIndex);

    // While deferred, changed nodes are shown at most once per frame, each
    // with its latest state, in one notice for the changed rows of each
    // parent. Ending the deferral shows what is kept back at once.
    void SetDeferred(bool bDeferred);
    // Shows the kept-back changes now.
    void Flush();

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
    void Changed(TTestNode *aNode);
    void ExpandedChanged(TTestNode *aNode);
    void Selected(TTestNode *aNode);
    void KeepBack(const TTestNode *aNode);
    void DropPending();
    void UserSelection();
    void UserExpansion(const QModelIndex &aIndex, bool bExpanded);

    TTestTree *FTree;
    TTestTreeModel *FModel;
    bool fbSyncing = false;
    bool fbDeferred = false;
    // The rows kept back, one range for each parent of changed nodes.
    struct TChangedRows {
        const TTestNode *fParent;
        int fiFirst;
        int fiLast;
    };
    std::vector<TChangedRows> FChanged;
    std::unordered_map<const TTestNode *, std::size_t> FChangedParents;
    std::size_t FiLastChanged = 0;
    QTimer *FFrame;
    const TTestNode *FEmphasised = nullptr;
};
