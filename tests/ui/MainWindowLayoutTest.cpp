// The window's layout from the settings, on a real X server: a settings file
// that holds only some keys, values that would collapse a panel, and saved
// positions that lie partly or mostly off the screen. Registered twice, the
// second time with QT_SCALE_FACTOR=1.75, where the screen is smaller than the
// one the positions were saved on.

#include "UiTestSupport.h"

#include "TestSupport.h"

#include "foundation/RegIO.h"
#include "ui/ProtocolList.h"
#include "ui/TestTreeView.h"

#include <QFile>
#include <QScreen>

#include <functional>
#include <ostream>

// Failures show rectangles as rectangles.
void PrintTo(const QRect &aRect, std::ostream *aStream)
{
    *aStream << aRect.width() << "x" << aRect.height() << "+" << aRect.left() << "+" << aRect.top();
}

namespace {

struct TLayout {
    QRect Geometry;
    int Tree = 0;
    int Protocol = 0;
};

// The settings a row writes, made from the screen's available rectangle.
using TSettings = std::function<QByteArray(const QRect &aScreen)>;
// The rectangle a row expects; aDesign is that of a window without settings.
using TExpected = std::function<QRect(const QRect &aScreen, const QRect &aDesign)>;

QByteArray Keys(const QRect &aWindow, int iTree, int iProtocol)
{
    return QStringLiteral("[General]\npl=%1\npt=%2\npr=%3\npb=%4\nph=%5\npv=%6\n")
        .arg(aWindow.left())
        .arg(aWindow.top())
        .arg(aWindow.left() + aWindow.width())
        .arg(aWindow.top() + aWindow.height())
        .arg(iTree)
        .arg(iProtocol)
        .toUtf8();
}

// A window of 3/4 of the screen, its top left corner at (iX, iY) from the
// screen's.
QRect Window(const QRect &aScreen, int iX, int iY)
{
    return QRect(aScreen.left() + iX, aScreen.top() + iY, aScreen.width() * 3 / 4, aScreen.height() * 3 / 4);
}

struct TLayoutRow {
    const char *Name;
    TSettings Settings;
    TExpected Expected;
    // 0: the design's panel sizes.
    int Tree;
    int Protocol;
};

void PrintTo(const TLayoutRow &aRow, std::ostream *aStream)
{
    *aStream << aRow.Name;
}

const TExpected kDesign = [](const QRect &, const QRect &aDesign) { return aDesign; };

class MainWindowLayoutTest : public TWindowTest, public ::testing::WithParamInterface<TLayoutRow>
{
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        if (qEnvironmentVariableIsSet("TEVRIN_NO_XVFB"))
            GTEST_SKIP() << "Xvfb is not available";
    }

    // The layout of a new window over the settings file aSettings (none when
    // empty), once its first activation applied them.
    TLayout Open(const QByteArray &aSettings)
    {
        FWindow.reset();
        TRegIO::InstanceRelease();
        const QString store = TRegIO::Instance()->FileName();
        QFile::remove(store);
        if (!aSettings.isEmpty()) {
            EXPECT_TRUE(TestSupport::WriteFile(store, aSettings));
        }
        TRegIO::InstanceRelease();
        TfrmMain &w = Make();
        // The X server confirms a new geometry, and the layout follows, a
        // little later.
        TLayout layout;
        TestSupport::WaitFor(
            [&] {
                const TLayout now = Measure(w);
                const bool settled
                    = now.Geometry == layout.Geometry && now.Tree == layout.Tree && now.Protocol == layout.Protocol;
                layout = now;
                return settled;
            },
            std::chrono::milliseconds(2000));
        return Measure(w);
    }

    static TLayout Measure(TfrmMain &w)
    {
        QApplication::processEvents();
        return { w.geometry(), w.TreeView()->width(), w.ProtocolView()->height() };
    }

    // Closes the window (which saves its layout) and opens one on what it saved.
    TLayout Reopen()
    {
        EXPECT_TRUE(FWindow->close());
        TRegIO::InstanceRelease();
        FWindow.reset();
        QFile store(TRegIO::Instance()->FileName());
        EXPECT_TRUE(store.open(QIODevice::ReadOnly));
        return Open(store.readAll());
    }

    QRect Screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_P(MainWindowLayoutTest, SavedLayoutIsUsedOnlyWhereItIsUsable)
{
    const TLayout design = Open(QByteArray());
    ASSERT_TRUE(Screen().contains(design.Geometry));
    ASSERT_GT(design.Tree, 100);
    ASSERT_GT(design.Protocol, 40);

    const TLayout shown = Open(GetParam().Settings(Screen()));
    EXPECT_EQ(shown.Geometry, GetParam().Expected(Screen(), design.Geometry));
    EXPECT_TRUE(Screen().contains(shown.Geometry)) << "screen " << Screen().width() << "x" << Screen().height();
    EXPECT_EQ(shown.Tree, GetParam().Tree == 0 ? design.Tree : GetParam().Tree);
    EXPECT_EQ(shown.Protocol, GetParam().Protocol == 0 ? design.Protocol : GetParam().Protocol);

    // What Exit saves gives the same window again.
    const TLayout again = Reopen();
    EXPECT_EQ(again.Geometry, shown.Geometry);
    EXPECT_EQ(again.Tree, shown.Tree);
    EXPECT_EQ(again.Protocol, shown.Protocol);
}

INSTANTIATE_TEST_SUITE_P(Rows, MainWindowLayoutTest,
    ::testing::Values(
        // What the station set-up (docs/station.md) has an engineer write.
        TLayoutRow {
            "OnlyPorts", [](const QRect &) { return QByteArray("[Ports]\nCOM3=/dev/ttyUSB0\n"); }, kDesign, 0, 0 },
        // What the headless runner writes when it makes the file.
        TLayoutRow {
            "LayoutZero", [](const QRect &) { return Keys(QRect(0, 0, 0, 0), 0, 0) + "lf=\nose=1\n"; }, kDesign, 0, 0 },
        TLayoutRow { "OnePixel", [](const QRect &a) { return Keys(QRect(a.left() + 10, a.top() + 10, 1, 1), 1, 1); },
            kDesign, 0, 0 },
        TLayoutRow { "Stored", [](const QRect &a) { return Keys(Window(a, 20, 10), 200, 150); },
            [](const QRect &a, const QRect &) { return Window(a, 20, 10); }, 200, 150 },
        // The tree or the protocol would leave nothing beside them.
        TLayoutRow { "PanelsFillTheWindow",
            [](const QRect &a) { return Keys(Window(a, 20, 10), a.width(), a.height()); },
            [](const QRect &a, const QRect &) { return Window(a, 20, 10); }, 0, 0 },
        TLayoutRow { "MostlyOffTheRight", [](const QRect &a) { return Keys(Window(a, a.width() - 100, 10), 200, 150); },
            kDesign, 200, 150 },
        TLayoutRow { "AboveTheScreen", [](const QRect &a) { return Keys(Window(a, 0, -3 * a.height()), 200, 150); },
            kDesign, 200, 150 },
        // Two thirds on the screen: moved up onto it.
        TLayoutRow { "PartlyBelow", [](const QRect &a) { return Keys(Window(a, 20, a.height() / 2), 200, 150); },
            [](const QRect &a, const QRect &) { return Window(a, 20, a.height() - a.height() * 3 / 4); }, 200, 150 },
        // Saved on a larger screen (or without the scale factor): it fits.
        TLayoutRow { "LargerThanTheScreen",
            [](const QRect &a) {
                return Keys(QRect(a.left() - 50, a.top(), a.width() + 100, a.height() + 60), 200, 150);
            },
            [](const QRect &a, const QRect &) { return a; }, 200, 150 }),
    [](const ::testing::TestParamInfo<TLayoutRow> &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
