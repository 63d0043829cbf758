// The Extras dialog bound to the six user settings (shown, edited, kept or
// dropped, and stored), and the about box's module grid in its own order
// from each device class's Info.

#include "DialogTestSupport.h"

#include "devices/DeviceTypes.h"
#include "engine/Command.h"
#include "engine/Device.h"
#include "engine/DeviceList.h"
#include "foundation/RegIO.h"
#include "ui/AboutBox.h"
#include "ui/ExtrasDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// --- Extras ----------------------------------------------------------------------------

struct TOption {
    // Compared in full with the check box text, so a changed caption in the dialog has to be
    // changed here too.
    const char *fsCaption;
    // A pointer to member, so one table row reads or writes the same flag in whichever TRegIO
    // object is given, the shared instance or a local one with expected values.
    bool TRegIO::*fField;
};

// A row's position decides its value in Pattern. The loops by index run to 6, so a new row needs
// that bound raised as well.
const TOption kOptions[] = {
    { "End test process after a test failure", &TRegIO::EndOnFailure },
    { "Show Error Report dialog", &TRegIO::ShowErrorReportDlg },
    { "Show command line in test process tree", &TRegIO::ShowCmdLineInTreeView },
    { "Show buttons and lines in test process tree", &TRegIO::ShowTreeButtonAndLines },
    { "Show toolbar tips", &TRegIO::ShowToolbarTips },
    { "Show toolbar text", &TRegIO::ShowToolbarCaption },
};

// Returns the first check box with exactly this text, or null when there is none.
QCheckBox *Box(const TfrmExtras &aDlg, const char *aCaption)
{
    for (QCheckBox *box : aDlg.findChildren<QCheckBox *>())
        if (box->text() == QLatin1String(aCaption))
            return box;
    return nullptr;
}

// Null when no button has the caption; Execute uses the result directly, so its aButton must name
// an existing button.
QPushButton *Button(const QDialog &aDlg, const QString &aCaption)
{
    for (QPushButton *button : aDlg.findChildren<QPushButton *>())
        if (button->text() == aCaption)
            return button;
    return nullptr;
}

class ExtrasTest : public ::testing::Test
{
protected:
    // Drops the shared settings, so the next test does not start with the values of this one.
    void TearDown() override { TRegIO::InstanceRelease(); }
    // Alternating values, shifted by iShift, so that every box is told apart.
    static void Pattern(TRegIO &aSettings, int iShift)
    {
        // Shift 0 gives true, false, true and so on; shift 1 gives the exact opposite. Toggling
        // every box after shift 0 must therefore end in the pattern of shift 1.
        for (int i = 0; i < 6; ++i)
            aSettings.*kOptions[i].fField = (i + iShift) % 2 == 0;
    }
    bool Execute(TRegIO &aSettings, const QString &aButton, std::function<void()> aInside)
    {
        // The timer fires in the dialog's own event loop, after Execute has opened it. A failed
        // ASSERT inside aInside leaves only that lambda, so the button is still clicked and the
        // dialog closes.
        QTimer::singleShot(0, &fDlg, [&] {
            aInside();
            Button(fDlg, aButton)->click();
        });
        return fDlg.Execute(aSettings);
    }
    TfrmExtras fDlg;
};

TEST_F(ExtrasTest, OkCopiesEveryBoxIntoItsSetting)
{
    TRegIO &settings = *TRegIO::Instance();
    Pattern(settings, 0);
    const bool ok = Execute(settings, "Ok", [&] {
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(kOptions[i].fsCaption);
            QCheckBox *box = Box(fDlg, kOptions[i].fsCaption);
            ASSERT_NE(box, nullptr);
            // Checked before toggling: the box must first show the stored setting, or the
            // comparison after Ok would prove nothing about loading.
            EXPECT_EQ(box->isChecked(), settings.*kOptions[i].fField);
            box->toggle();
        }
    });
    EXPECT_TRUE(ok);
    // Only a holder for the expected values; it is neither loaded nor saved.
    TRegIO expected;
    Pattern(expected, 1);
    for (const TOption &option : kOptions) {
        SCOPED_TRACE(option.fsCaption);
        EXPECT_EQ(settings.*option.fField, expected.*option.fField);
    }
    // Written when the window closes, read at the next start.
    ASSERT_TRUE(settings.CurrentUserSave(false));
    // Releasing the instance forces the values below to come from storage and not from memory. The
    // reference settings must not be used from here on, which is why the checks ask Instance()
    // again.
    TRegIO::InstanceRelease();
    ASSERT_TRUE(TRegIO::Instance()->CurrentUserLoad());
    for (const TOption &option : kOptions) {
        SCOPED_TRACE(option.fsCaption);
        EXPECT_EQ(TRegIO::Instance()->*option.fField, expected.*option.fField);
    }
}

TEST_F(ExtrasTest, CancelChangesNothing)
{
    TRegIO &settings = *TRegIO::Instance();
    Pattern(settings, 1);
    const bool ok = Execute(settings, "Cancel", [&] {
        // Toggles all check boxes in the dialog, so a single setting written despite Cancel would
        // differ from the pattern.
        for (QCheckBox *box : fDlg.findChildren<QCheckBox *>())
            box->toggle();
    });
    EXPECT_FALSE(ok);
    TRegIO expected;
    Pattern(expected, 1);
    for (const TOption &option : kOptions) {
        SCOPED_TRACE(option.fsCaption);
        EXPECT_EQ(settings.*option.fField, expected.*option.fField);
    }
}

// --- About --------------------------------------------------------------------------------

class TModule : public TDevice
{
public:
    // A device that reports whatever name and version it is given, so the grid's texts can be
    // traced back to Info.
    TModule(QString aName, QString aVersion)
        : FsName(std::move(aName))
        , FsVersion(std::move(aVersion))
    {
    }
    void Info(QString &sName, QString &sVersion) const override
    {
        sName = FsName;
        sVersion = FsVersion;
    }
    void Init(const QString &) override { }

private:
    QString FsName;
    QString FsVersion;
};

// Used both to empty the registry and to count what is registered. A device type shown in the
// about box but absent here would upset the row count in the last test.
const QStringList kAboutKeys { "SystemControl", "HTMLViewer", "Indicator", "RS232", "FTDI", "UDP", "TCP.Client",
    "AudioOutput", "AudioInput", "Instrument", "Kalvor" };

// Joins each row to "name version". Both cells need an item, as item() returns null for an empty
// cell.
QStringList Grid(const QTableWidget &aGrid)
{
    QStringList rows;
    for (int r = 0; r < aGrid.rowCount(); ++r)
        rows << aGrid.item(r, 0)->text() + " " + aGrid.item(r, 1)->text();
    return rows;
}

TEST(AboutTest, ModulesInTheAboutOrderFromTheirInfo)
{
    // The registry outlives a single test, so device types left from elsewhere are removed before
    // the exact rows are compared.
    for (const QString &key : kAboutKeys)
        TDeviceTypes::Unregister(key);
    // Registered in another order than the about box lists them.
    TDeviceTypes::Register("Kalvor", [] { return std::make_unique<TModule>("Kalvor - Kalvor Client", "V1.01.01"); });
    TDeviceTypes::Register("UDP", [] { return std::make_unique<TModule>("Port: UDP", "V9.9"); });
    TDeviceTypes::Register("SystemControl", [] { return std::make_unique<TModule>("System Control", "V2.20.20"); });
    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), "About");
    // The program itself takes the first row, then come the three modules; keys without a
    // registration leave no gap. The version V9.9 can only have come from the stub's Info.
    EXPECT_EQ(Grid(*about.sgDeviceList),
        QStringList(
            { "Tevrin V2.20.15", "System Control V2.20.20", "Port: UDP V9.9", "Kalvor - Kalvor Client V1.01.01" }));
    const QHeaderView *header = about.sgDeviceList->horizontalHeader();
    EXPECT_EQ(about.sgDeviceList->horizontalHeaderItem(0)->text(), "Name");
    EXPECT_EQ(about.sgDeviceList->horizontalHeaderItem(1)->text(), "Version");
    EXPECT_EQ(header->sectionSize(1), 90);
    EXPECT_EQ(about.sgDeviceList->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(about.sgDeviceList->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Removes the stubs, so that they do not stand in for the real modules in a later test.
    for (const QString &key : kAboutKeys)
        TDeviceTypes::Unregister(key);
}

TEST(AboutTest, EveryBuiltModuleWithItsNameAndVersion)
{
    // The modules' own names and versions, in the about box's order.
    const QStringList known { "System Control V2.20.20", "HTML Viewer V1.01.02", "Indicator V2.20.05",
        "Port: RS232 V2.20.10", "Port: FTDI V2.20.07", "Port: UDP V2.20.03", "Port: TCP Client V2.20.01",
        "Audio Output V1.00.00", "Audio Input V1.01.01", "Instrument Interface V2.20.02",
        "Kalvor - Kalvor Client V1.01.01" };
    RegisterDeviceTypes();
    TfrmAbout about;
    const QStringList rows = Grid(*about.sgDeviceList);
    // Stops here if there are fewer than two rows, since the next lines index the first two.
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows[0], "Tevrin V2.20.15");
    EXPECT_EQ(rows[1], "System Control V2.20.20");
    // Starting at -1 lets the first module match index 0. Positions 0, 3, 5 pass, while a swapped
    // or repeated row does not rise and fails; an unknown row gives -1 from indexOf and fails too.
    int last = -1;
    for (int r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r].toStdString());
        const int at = int(known.indexOf(rows[r]));
        EXPECT_GT(at, last);
        last = at;
    }
    int registered = 0;
    for (const QString &key : kAboutKeys)
        registered += TDeviceTypes::IsRegistered(key) ? 1 : 0;
    // One row for the program plus one for each registered key, so modules that are not registered
    // may be absent but none may be dropped silently.
    EXPECT_EQ(rows.size(), 1 + registered);
}

} // namespace
