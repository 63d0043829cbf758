/*
 * Keeps a list of file names, latest first, and shows it as actions in one menu of a menu bar.
 * fslTempMenuList owns the actions and sets the order; Insert changes list and menu together. A
 * click passes the file name to OnOpenFile, and LoadFileList and GetFileList turn the list from
 * and into text with one name a line.
 */
#include "ui/RecentFiles.h"

#include "foundation/Format.h"

#include "foundation/StringUtils.h"
#include <QAction>
#include <QMenu>
#include <QMenuBar>

TRecentMenuFileList::TRecentMenuFileList(QMenuBar *oMainMenu, QWidget *oParent, int iMenuIndex, int iPosition)
    : fMainMenu(oMainMenu)
    , fParent(oParent)
    , fiMenuIndex(iMenuIndex)
    , fiPosition(iPosition)
{
}

TRecentMenuFileList::~TRecentMenuFileList() = default;

QMenu *TRecentMenuFileList::Menu() const
{
    if (fMainMenu == nullptr)
        return nullptr;
    // Looked up at each call, so fiMenuIndex counts the bar's entries as they are now.
    const QList<QAction *> menus = fMainMenu->actions();
    return fiMenuIndex >= 0 && fiMenuIndex < menus.size() ? menus[fiMenuIndex]->menu() : nullptr;
}

qsizetype TRecentMenuFileList::IndexOf(const QString &sFileName) const
{
    for (size_t i = 0; i < fslTempMenuList.size(); ++i)
        if (fslTempMenuList[i].first.compare(sFileName, Qt::CaseInsensitive) == 0)
            return qsizetype(i);
    return -1;
}

void TRecentMenuFileList::PlaceAtTop(QAction *aItem)
{
    QMenu *menu = Menu();
    if (menu == nullptr)
        return;
    // Taken out first, so fiPosition counts the other items alone. If the menu is shorter than
    // that, the null makes insertAction append.
    menu->removeAction(aItem);
    const QList<QAction *> items = menu->actions();
    menu->insertAction(fiPosition < items.size() ? items[fiPosition] : nullptr, aItem);
}

void TRecentMenuFileList::Insert(const QString &sFileName)
{
    const qsizetype index = IndexOf(sFileName);
    if (index == 0)
        return;
    if (index > 0) {
        // Moved out before the erase, which would otherwise free the action.
        auto entry = std::move(fslTempMenuList[size_t(index)]);
        fslTempMenuList.erase(fslTempMenuList.begin() + index);
        PlaceAtTop(entry.second.get());
        fslTempMenuList.insert(fslTempMenuList.begin(), std::move(entry));
        return;
    }
    if (int(fslTempMenuList.size()) > Count)
        fslTempMenuList.pop_back(); // the action leaves every menu as it is freed
    ++fiMenuCounter;
    // Owned here alone: the menu only shows it. "&" in a file name is no
    // accelerator mark.
    auto item = std::make_unique<QAction>(QString(sFileName).replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setObjectName(Format(QStringLiteral("mnuTemp%d"), { fiMenuCounter }));
    item->setStatusTip(Hint);
    item->setToolTip(Hint);
    // The name is captured by value, since the argument is gone when the user clicks.
    QObject::connect(item.get(), &QAction::triggered, [this, sFileName] {
        if (OnOpenFile)
            OnOpenFile(sFileName);
    });
    PlaceAtTop(item.get());
    fslTempMenuList.insert(fslTempMenuList.begin(), { sFileName, std::move(item) });
}

void TRecentMenuFileList::LoadFileList(const QString &sFileNameList)
{
    const QStringList lines = SplitAtLineEnds(sFileNameList);
    // Runs backwards because Insert puts each name on top: A, B, C go in as C, B, A and end up as
    // A, B, C.
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (!lines[i].trimmed().isEmpty())
            Insert(lines[i]);
}

QString TRecentMenuFileList::GetFileList() const
{
    QStringList names;
    for (const auto &entry : fslTempMenuList)
        names << entry.first;
    // The stored list keeps the line ends of the Windows stations' settings.
    return names.isEmpty() ? QString() : names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}
