/*
 * Shows the outcome of a run in a modal dialog of fixed size and reports which button closed it.
 * Execute fills the failure list, lets SetControls switch the panel between its two looks, and
 * runs the dialog; done empties the list on the way out. The dialog object is reused from run to
 * run, so SetControls has to set everything that differs between the two outcomes.
 */
#include "ui/FinalDlg.h"

#include "foundation/Format.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>

namespace {

const QSize kPicture(75, 68);

QPixmap Picture(const QColor &aDisc, const QColor &aMark, const QPainterPath &aShape)
{
    QPixmap pixmap(kPicture);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(aDisc);
    painter.drawEllipse(QRectF(5, 2, 64, 64));
    painter.setPen(QPen(aMark, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath fills a path with the current brush, closing open ones for the purpose; without
    // this the disc colour would also fill the angle of the tick.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(aShape);
    return pixmap;
}

void SetPanelColour(QFrame *aPanel, const QColor &aColour)
{
    // The colour becomes visible because the constructor turned on autoFillBackground for the
    // panel; a plain QFrame would leave its background unpainted.
    QPalette palette = aPanel->palette();
    palette.setColor(QPalette::Window, aColour);
    aPanel->setPalette(palette);
}

} // namespace

QPixmap PassedPicture()
{
    QPainterPath tick;
    tick.moveTo(21, 35);
    tick.lineTo(33, 48);
    tick.lineTo(54, 20);
    return Picture(Qt::white, QColor(0, 128, 0), tick);
}

QPixmap FailedPicture()
{
    QPainterPath cross;
    cross.moveTo(24, 17);
    cross.lineTo(50, 51);
    cross.moveTo(50, 17);
    cross.lineTo(24, 51);
    return Picture(Qt::white, QColor(255, 0, 0), cross);
}

TfrmFinalDlg::TfrmFinalDlg(QWidget *aParent)
    : QDialog(aParent)
{
    setWindowTitle(QStringLiteral("Test"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(431, 159);
    pnResult = new QFrame(this);
    pnResult->setGeometry(8, 8, 415, 110);
    pnResult->setAutoFillBackground(true);
    imgPassed = new QLabel(pnResult);
    imgPassed->setGeometry(8, 12, kPicture.width(), kPicture.height());
    imgPassed->setPixmap(PassedPicture());
    // Lies exactly over imgPassed; SetControls shows one of the two and hides the other.
    imgFailed = new QLabel(pnResult);
    imgFailed->setGeometry(8, 12, kPicture.width(), kPicture.height());
    imgFailed->setPixmap(FailedPicture());
    lbResult = new QLabel(pnResult);
    lbResult->setGeometry(107, 30, 235, 46);
    QFont font = lbResult->font();
    font.setBold(true);
    font.setPixelSize(40);
    lbResult->setFont(font);
    cbFailures = new QComboBox(pnResult);
    cbFailures->setGeometry(8, 78, 399, cbFailures->sizeHint().height());
    btNext = new QPushButton(QStringLiteral("Next "), this);
    btNext->setGeometry(262, 126, 75, 25);
    btNext->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setGeometry(346, 126, 75, 25);
    connect(btNext, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmFinalDlg::SetFileLabel(const QString &sLabel)
{
    setWindowTitle(sLabel);
}

void TfrmFinalDlg::AddFailedJob(const QString &sText)
{
    cbFailures->addItem(sText);
}

void TfrmFinalDlg::SetControls(bool bPassed)
{
    btNext->setFocus();
    imgPassed->setVisible(bPassed);
    imgFailed->setVisible(!bPassed);
    cbFailures->setVisible(!bPassed);
    if (bPassed) {
        SetPanelColour(pnResult, QColor(0, 128, 0));
        lbResult->move(lbResult->x(), 30);
        lbResult->setText(QStringLiteral("Passed"));
        return;
    }
    SetPanelColour(pnResult, QColor(255, 0, 0));
    // Moved up from 30 to make room for the list: the label is 46 high, so it now ends at 64,
    // clear of the list at 78.
    lbResult->move(lbResult->x(), 18);
    // The number is taken from the list itself, so the entries must be added before SetControls
    // runs. Three entries give "3x Failed".
    lbResult->setText(Format(QStringLiteral("%dx Failed"), { cbFailures->count() }));
    // A combo box selects its first entry when it is filled; -1 leaves the closed box blank until
    // the operator opens it.
    cbFailures->setCurrentIndex(-1);
}

bool TfrmFinalDlg::Execute(bool bPassed, const QStringList &aFailures)
{
    // The entries are appended to whatever the list holds, which is why done has to clear it.
    for (const QString &entry : aFailures)
        AddFailedJob(entry);
    SetControls(bPassed);
    if (parentWidget() != nullptr)
        move(parentWidget()->window()->geometry().center() - rect().center());
    return exec() == QDialog::Accepted;
}

void TfrmFinalDlg::done(int iResult)
{
    // However it closes, the next run starts with an empty list.
    cbFailures->clear();
    QDialog::done(iResult);
}
