#pragma once

// The about box: the program, its version, its maker, and every device
// module with its version.

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QLabel;
class QTableWidget;

using TModuleRow = std::pair<QString, QString>; // name, version

// The program first, then each registered device module in the about
// box's order, named and versioned by the module's own Info.
std::vector<TModuleRow> DeviceModuleRows();

class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *aParent = nullptr);

    static QString ProgramVersion(); // "V2.20.15"
    // The "HomePage" setting; empty when the station has none.
    static QString HomePage();

    // Refills the grid from the registered device modules.
    void FillDeviceGrid();

    QTableWidget *sgDeviceList;
    // The link to the home page, hidden without one.
    QLabel *lbHomePage;

    void ShowHomePage();
    int exec() override;
};
