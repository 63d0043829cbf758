// The recent files of the File menu: newest at position 3, at most Count + 1
// entries, an existing file moved to the top without a duplicate, the item
// names and hint, the stored list and a click opening the file.

#include "DialogTestSupport.h"

#include "ui/RecentFiles.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

class RecentFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QMenu *file = fWindow.menuBar()->addMenu("&File");
        file->addAction("Open...");
        file->addAction("Reload");
        file->addSeparator();
        fsLast = file->addSeparator();
        file->addAction("Exit");
        fList = std::make_unique<TRecentMenuFileList>(fWindow.menuBar(), &fWindow, 0, 3);
        fList->OnOpenFile = [this](const QString &aName) { fOpened << aName; };
    }
    QMenu *File() const { return fWindow.menuBar()->actions()[0]->menu(); }
    // The recent items as the menu shows them, top to bottom.
    QStringList MenuFiles() const
    {
        QStringList names;
        for (QAction *item : File()->actions())
            if (item->objectName().startsWith("mnuTemp"))
                names << item->text();
        return names;
    }
    QStringList Files(int iFrom, int iTo) const
    {
        QStringList names;
        for (int i = iTo; i >= iFrom; --i)
            names << QString("/tvd/board%1.tvd").arg(i);
        return names;
    }

    QMainWindow fWindow;
    QAction *fsLast = nullptr;
    std::unique_ptr<TRecentMenuFileList> fList;
    QStringList fOpened;
};

TEST_F(RecentFilesTest, EleventhFileDropsTheOldest)
{
    for (int i = 1; i <= 11; ++i)
        fList->Insert(QString("/tvd/board%1.tvd").arg(i));
    EXPECT_EQ(fList->EntryCount(), 10);
    EXPECT_EQ(MenuFiles(), Files(2, 11));
    // Newest at position 3, the separator before Exit stays below the list.
    EXPECT_EQ(File()->actions()[3]->text(), "/tvd/board11.tvd");
    EXPECT_EQ(File()->actions()[13], fsLast);
    EXPECT_EQ(File()->actions()[3]->objectName(), "mnuTemp11");
    EXPECT_EQ(File()->actions()[3]->statusTip(), "Open recent file");
    EXPECT_EQ(fList->GetFileList(), Files(2, 11).join("\r\n") + "\r\n");
}

TEST_F(RecentFilesTest, KnownFileMovesToTheTop)
{
    fList->LoadFileList("/tvd/a.tvd\r\n/tvd/b.tvd\n/tvd/c.tvd\n");
    EXPECT_EQ(MenuFiles(), QStringList({ "/tvd/a.tvd", "/tvd/b.tvd", "/tvd/c.tvd" }));
    // Names compare without regard to case; the entry keeps its item.
    fList->Insert("/TVD/C.tvd");
    EXPECT_EQ(MenuFiles(), QStringList({ "/tvd/c.tvd", "/tvd/a.tvd", "/tvd/b.tvd" }));
    EXPECT_EQ(File()->actions()[3]->objectName(), "mnuTemp1");
    fList->Insert("/tvd/c.tvd");
    EXPECT_EQ(fList->EntryCount(), 3);
    EXPECT_EQ(fList->GetFileList(), "/tvd/c.tvd\r\n/tvd/a.tvd\r\n/tvd/b.tvd\r\n");
}

TEST_F(RecentFilesTest, ClickingAnItemOpensItsFile)
{
    fList->Insert("/tvd/R&D board.tvd");
    fList->Insert("/tvd/other.tvd");
    QAction *item = File()->actions()[4];
    EXPECT_EQ(item->text(), "/tvd/R&&D board.tvd");
    item->trigger();
    EXPECT_EQ(fOpened, QStringList { "/tvd/R&D board.tvd" });
    EXPECT_EQ(fList->GetFileList(), "/tvd/other.tvd\r\n/tvd/R&D board.tvd\r\n");
}

} // namespace
