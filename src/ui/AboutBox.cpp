/*
 * Builds the about dialog and fills its module grid by asking a short-lived instance of each known
 * device type for its name and version. The constructor creates the widgets first, then fills the
 * grid and the link. Each exec reads the link's setting again but leaves the grid alone, so a
 * change in the registered modules shows only after another FillDeviceGrid.
 */
#include "ui/AboutBox.h"

#include "engine/Device.h"
#include "engine/DeviceList.h"
#include "foundation/Format.h"
#include "foundation/ProgramInfo.h"
#include "foundation/RegIO.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The about box lists the modules in this order, which is not the order in
// which "Device.Create(" tests the keywords.
const char *const kModuleKeys[] = { "SystemControl", "HTMLViewer", "Indicator", "RS232", "FTDI", "UDP", "TCP.Client",
    "AudioOutput", "AudioInput", "Instrument", "Kalvor" };

// The grid starts without rows, and FillDeviceGrid sets their number. The name column takes the
// width that the fixed version column leaves.
QTableWidget *ModuleGrid(QWidget *aParent)
{
    auto *grid = new QTableWidget(0, 2, aParent);
    grid->setHorizontalHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Version") });
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    grid->setColumnWidth(1, 90);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    return grid;
}

} // namespace

std::vector<TModuleRow> DeviceModuleRows()
{
    std::vector<TModuleRow> rows { { ProgramName(), TfrmAbout::ProgramVersion() } };
    for (const char *key : kModuleKeys) {
        // The device exists only for this pass of the loop, so its constructor and destructor run
        // every time the rows are collected.
        const std::unique_ptr<TDevice> device = TDeviceTypes::Create(QString::fromLatin1(key));
        // A keyword for which no device is created gets no row, so the list can be shorter than
        // kModuleKeys.
        if (!device)
            continue;
        TModuleRow row;
        // Info writes the name and version straight into the two halves of the pair.
        device->Info(row.first, row.second);
        rows.push_back(row);
    }
    return rows;
}

QString TfrmAbout::ProgramVersion()
{
    // Gives "V2.20.15" for the grid's first row. The constructor's version label spells the number
    // out separately, so both must change together.
    return Format(QStringLiteral("V%s.%s.%s"), { QStringLiteral("2"), QStringLiteral("20"), QStringLiteral("15") });
}

QString TfrmAbout::HomePage()
{
    // The maker's address is not known to the program: a station that wants
    // the link sets "HomePage" in the user settings.
    return TRegIO::Instance()->HomePage();
}

TfrmAbout::TfrmAbout(QWidget *aParent)
    : QDialog(aParent)
{
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *icon = new QLabel(this);
    // Without an application icon the style's computer icon stands in, at the same requested size.
    icon->setPixmap(QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(64, 64)
                                                        : QApplication::windowIcon().pixmap(64, 64));
    // One arg call replaces both %1 places, so the name appears in bold and again in plain type
    // below.
    auto *names = new QLabel(QStringLiteral("<b>%1</b><br>%1").arg(ProgramName()), this);
    auto *versionCaption = new QLabel(QStringLiteral("Software:"), this);
    auto *version = new QLabel(QStringLiteral("2.20.15 "), this);
    auto *maker = new QLabel(MakerName(), this);
    lbHomePage = new QLabel(this);
    // Makes the link usable by mouse and keyboard. QLabel does not open links itself by default
    // but emits linkActivated, which is passed to the desktop's browser below.
    lbHomePage->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(
        lbHomePage, &QLabel::linkActivated, this, [](const QString &aUrl) { QDesktopServices::openUrl(QUrl(aUrl)); });

    sgDeviceList = ModuleGrid(this);
    auto *group = new QGroupBox(QStringLiteral("Device List: "), this);
    (new QVBoxLayout(group))->addWidget(sgDeviceList);
    auto *buttons = new QDialogButtonBox(this);
    // As the default button, OK also answers the Enter key.
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QGridLayout(this);
    // The icon spans the three text rows beside it; the device group and the buttons further down
    // span both columns.
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(names, 0, 1);
    auto *versionLine = new QHBoxLayout;
    versionLine->addWidget(versionCaption);
    versionLine->addWidget(version);
    versionLine->addStretch();
    layout->addLayout(versionLine, 1, 1);
    layout->addWidget(maker, 2, 1);
    layout->addWidget(lbHomePage, 3, 1);
    layout->addWidget(group, 4, 0, 1, 2);
    layout->addWidget(buttons, 5, 0, 1, 2);
    resize(352, 410);
    // Both calls use widgets made above, so they must stay after the creation of sgDeviceList and
    // lbHomePage.
    FillDeviceGrid();
    ShowHomePage();
}

void TfrmAbout::ShowHomePage()
{
    const QString address = HomePage();
    // Escaping keeps a quote or an ampersand in the setting from breaking the link's markup.
    lbHomePage->setText(
        address.isEmpty() ? QString() : QStringLiteral("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()));
    lbHomePage->setVisible(!address.isEmpty());
}

int TfrmAbout::exec()
{
    // The setting may have changed since the box was made.
    ShowHomePage();
    return QDialog::exec();
}

void TfrmAbout::FillDeviceGrid()
{
    const std::vector<TModuleRow> rows = DeviceModuleRows();
    sgDeviceList->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        // setItem hands the item to the table, which deletes the one it replaces, so the grid can
        // be filled repeatedly.
        sgDeviceList->setItem(r, 0, new QTableWidgetItem(rows[size_t(r)].first));
        sgDeviceList->setItem(r, 1, new QTableWidgetItem(rows[size_t(r)].second));
    }
}
