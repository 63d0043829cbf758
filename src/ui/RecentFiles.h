#pragma once

// The most recently loaded definition files as items of the File menu,
// newest first, at most Count + 1 of them.

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class TRecentMenuFileList
{
public:
    // iMenuIndex: the top-level menu (0, the File menu); iPosition: the item
    // position of the newest entry in it. Menu and parent are not owned.
    TRecentMenuFileList(QMenuBar *oMainMenu, QWidget *oParent, int iMenuIndex, int iPosition);
    ~TRecentMenuFileList();

    TRecentMenuFileList(const TRecentMenuFileList &) = delete;
    TRecentMenuFileList &operator=(const TRecentMenuFileList &) = delete;

    int Count = 9;
    QString Hint = QStringLiteral("Open recent file");
    std::function<void(const QString &sFileName)> OnOpenFile;

    void Insert(const QString &sFileName);
    // Lines from the last to the first, so that the first ends up newest.
    void LoadFileList(const QString &sFileNameList);
    // Newest first, one per line.
    QString GetFileList() const;

    int EntryCount() const { return int(fslTempMenuList.size()); }

private:
    QMenu *Menu() const;
    void PlaceAtTop(QAction *aItem);
    qsizetype IndexOf(const QString &sFileName) const;

    QMenuBar *fMainMenu;
    [[maybe_unused]] QWidget *fParent;
    int fiMenuIndex;
    int fiPosition;
    std::vector<std::pair<QString, std::unique_ptr<QAction>>> fslTempMenuList;
    int fiMenuCounter = 0;
};
