#pragma once

// The test-case tree on screen: a mirror of the runner's TTestTree that
// follows its signals, shows each node's state image and reports the
// operator's selections and clicks with their modifier keys.

#include <QIcon>
#include <QTreeWidget>

#include <array>
#include <unordered_map>

class TTestNode;
class TTestTree;

class TTestTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    // The item data role that holds the node's state image index.
    static constexpr int StateRole = Qt::UserRole + 1;

    explicit TTestTreeView(TTestTree *aTree, QWidget *aParent = nullptr);

    QTreeWidgetItem *ItemOf(const TTestNode *aNode) const;
    TTestNode *NodeOf(const QTreeWidgetItem *aItem) const;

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

    TTestTree *FTree;
    std::array<QIcon, 15> FStateImages;
    std::unordered_map<const TTestNode *, QTreeWidgetItem *> FItems;
    bool fbSyncing = false;
};
