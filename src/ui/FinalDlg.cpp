/*
 * Shows the outcome of a run on a green or red panel and tells the caller whether to go on with
 * the next unit. A failed run comes as two lists joined by index: the entries in the combo box and
 * their reasons in FDetails. SetDetails belongs before Execute, which adds the entries, sets the
 * look through SetControls and then blocks in exec. Closing empties both lists in done, so one
 * dialog object serves run after run.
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
// Two lines of the detail under the failure list.
constexpr int kDetailHeight = 36;

// Draws the outlined disc first and strokes aShape over it. The shape's points are pixels of the
// picture; the disc covers 5 to 69 across and 2 to 66 down, so a mark has to stay within that.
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
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(aShape);
    return pixmap;
}

void SetPanelColour(QFrame *aPanel, const QColor &aColour)
{
    // The colour shows because the constructor switched on autoFillBackground for the panel; a
    // plain child frame would not paint it.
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
    // The design's 431 x 159, and a line for the detail below the list.
    setFixedSize(431, 159 + kDetailHeight);
    pnResult = new QFrame(this);
    // With the 36 of the detail the panel is 146 high and ends at 154, so the buttons, which start
    // at 162, stay clear of it.
    pnResult->setGeometry(8, 8, 415, 110 + kDetailHeight);
    pnResult->setAutoFillBackground(true);
    imgPassed = new QLabel(pnResult);
    imgPassed->setGeometry(8, 12, kPicture.width(), kPicture.height());
    imgPassed->setPixmap(PassedPicture());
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
    lbDetail = new QLabel(pnResult);
    lbDetail->setGeometry(8, 108, 399, kDetailHeight - 2);
    lbDetail->setTextFormat(Qt::PlainText);
    lbDetail->setWordWrap(true);
    QFont detail = lbDetail->font();
    detail.setBold(true);
    detail.setPixelSize(14);
    lbDetail->setFont(detail);
    QPalette white = lbDetail->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    lbDetail->setPalette(white);
    // Adding the first entry to an empty list selects it, so ShowDetail already runs while Execute
    // is still filling the list.
    connect(cbFailures, &QComboBox::currentIndexChanged, this, &TfrmFinalDlg::ShowDetail);
    btNext = new QPushButton(QStringLiteral("Next "), this);
    btNext->setGeometry(262, 126 + kDetailHeight, 75, 25);
    btNext->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setGeometry(346, 126 + kDetailHeight, 75, 25);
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

void TfrmFinalDlg::SetDetails(const QStringList &aDetails)
{
    FDetails = aDetails;
    ShowDetail(cbFailures->currentIndex());
}

void TfrmFinalDlg::ShowDetail(int iEntry)
{
    // An index of -1 means an empty list. QStringList::value gives an empty string past the end,
    // so there may be fewer reasons than entries.
    lbDetail->setText(iEntry >= 0 ? FDetails.value(iEntry) : QString());
}

void TfrmFinalDlg::SetControls(bool bPassed)
{
    // Set for each showing, since the dialog is reused and the focus may have been left on another
    // control.
    btNext->setFocus();
    imgPassed->setVisible(bPassed);
    imgFailed->setVisible(!bPassed);
    cbFailures->setVisible(!bPassed);
    lbDetail->setVisible(!bPassed);
    if (bPassed) {
        SetPanelColour(pnResult, QColor(0, 128, 0));
        lbResult->move(lbResult->x(), 30);
        lbResult->setText(QStringLiteral("Passed"));
        return;
    }
    SetPanelColour(pnResult, QColor(255, 0, 0));
    // Moved up from 30 to 18, the 46 high text ends at 64 and leaves a gap above the list at 78.
    lbResult->move(lbResult->x(), 18);
    // The number is the count of list entries, so they must be added before this call: three
    // entries give "3x Failed".
    lbResult->setText(Format(QStringLiteral("%dx Failed"), { cbFailures->count() }));
    // The first failure shows at once, not only when the list is opened.
    cbFailures->setCurrentIndex(cbFailures->count() > 0 ? 0 : -1);
    // Called directly, because setCurrentIndex emits nothing when the first entry is already the
    // current one.
    ShowDetail(cbFailures->currentIndex());
}

bool TfrmFinalDlg::Execute(bool bPassed, const QStringList &aFailures)
{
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
    FDetails.clear();
    lbDetail->clear();
    // The base call ends the exec loop and sets the result that Execute compares with Accepted.
    QDialog::done(iResult);
}
