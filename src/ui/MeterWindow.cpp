/*
 * Draws meter windows and lines them up in a panel that opens with the first of them.
 * NewMeterWindow puts a TfrmDMM into the panel's layout and returns a TPanelMeterWindow, through
 * which the caller sets caption, digits, colour and value. Widget and handle may go in either
 * order, as the handle holds the widget by QPointer. Layout works out the sizes from fiDigits and
 * frZoom, so a change of either has to be followed by a call of it.
 */
#include "MeterWindow.h"

#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QPalette>
#include <QPointer>

namespace {

QColor PlatformColor(std::uint32_t iColor)
{
    // The lowest byte is red: 0x00FFFF00 gives red 0, green 255 and blue 255.
    return QColor(int(iColor & 0xFF), int((iColor >> 8) & 0xFF), int((iColor >> 16) & 0xFF));
}

// A window in the panel as the devices see it; freeing it removes it.
class TPanelMeterWindow : public TMeterWindow
{
public:
    explicit TPanelMeterWindow(TfrmDMM *aWindow)
        : FWindow(aWindow)
    {
    }
    // If the panel has already freed the widget, the QPointer is null and the delete does nothing.
    ~TPanelMeterWindow() override { delete FWindow.data(); }

    void SetText(const QString &sText) override
    {
        if (FWindow)
            FWindow->SetText(sText);
    }
    void SetDigits(int iDigits) override
    {
        if (FWindow)
            FWindow->SetDigits(iDigits);
    }
    void SetValueColor(std::uint32_t iColor) override
    {
        if (FWindow)
            FWindow->SetValueColor(iColor);
    }
    void SetValue(const QString &sValue) override
    {
        if (FWindow)
            FWindow->SetValue(sValue);
    }

private:
    QPointer<TfrmDMM> FWindow;
};

} // namespace

TfrmDMM::TfrmDMM(QWidget *aParent)
    : QFrame(aParent)
    , lblText(new QLabel(QStringLiteral("DMM"), this))
    , LCD991(new QLCDNumber(this))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    lblText->setPalette(palette);
    Layout();
    LCD991->setSegmentStyle(QLCDNumber::Flat);
    LCD991->setFrameShape(QFrame::NoFrame);
    LCD991->setDigitCount(5);
    SetValueColor(0x00FFFF00); // aqua
    SetValue(QStringLiteral("123456"));
}

// The design: a window of 145 x 56 with the caption at (8, 2) in 9 points
// and a field of 120 x 30 at (2, 17), which SetDigits makes 24 pixels wide a
// digit.
void TfrmDMM::Layout()
{
    const auto zoomed = [this](double rSize) { return qRound(rSize * frZoom); };
    // Example: 4 digits at zoom 1.5 give a field of 4 x 24 x 1.5 = 144 pixels and a window of 144
    // + 6 = 150 by 84. A negative fiDigits stands for the design's width.
    const int field = zoomed(fiDigits < 0 ? 120.0 : double(fiDigits * kDigitWidth));
    setFixedSize(fiDigits < 0 ? zoomed(145) : field + zoomed(4), zoomed(kHeight));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSizeF(9 * frZoom);
    lblText->setFont(font);
    lblText->move(zoomed(8), zoomed(2));
    lblText->adjustSize();
    LCD991->setGeometry(zoomed(2), zoomed(17), field, zoomed(30));
    LCD991->setFixedSize(field, zoomed(30));
}

void TfrmDMM::SetZoom(double rZoom)
{
    frZoom = rZoom;
    Layout();
}

void TfrmDMM::SetText(const QString &sText)
{
    lblText->setText(sText);
    lblText->adjustSize();
}

void TfrmDMM::SetDigits(int iDigits)
{
    // QLCDNumber shows 0 to 99 digits.
    const int digits = qBound(0, iDigits, 99);
    // fiDigits is set before Layout reads it, and the digit count before the dashes are shown. The
    // value shown until now is lost.
    fiDigits = digits;
    Layout();
    LCD991->setDigitCount(digits);
    SetValue(QString(digits, QLatin1Char('-')));
}

void TfrmDMM::SetValueColor(std::uint32_t iColor)
{
    QPalette palette = LCD991->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, PlatformColor(iColor));
    LCD991->setPalette(palette);
}

void TfrmDMM::SetValue(const QString &sValue)
{
    fsValue = sValue;
    LCD991->display(sValue);
}

TIndicatorPanel::TIndicatorPanel(QWidget *aParent)
    : QWidget(aParent)
    , FLayout(new QHBoxLayout(this))
{
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    FLayout->addStretch();
    setFixedHeight(0);
}

std::unique_ptr<TMeterWindow> TIndicatorPanel::NewMeterWindow(const QString &sDevice)
{
    auto *window = new TfrmDMM;
    window->setObjectName(sDevice);
    // Left-aligned: each new window stands right of the ones before it.
    FLayout->insertWidget(FLayout->count() - 1, window);
    // SetZoom reaches just the windows that exist at the time, so a new one takes over the panel's
    // zoom here.
    window->SetZoom(frZoom);
    setFixedHeight(qRound(TfrmDMM::kHeight * frZoom));
    return std::make_unique<TPanelMeterWindow>(window);
}

void TIndicatorPanel::SetZoom(double rZoom)
{
    if (qFuzzyCompare(rZoom, frZoom))
        return;
    // Stored even when there is no window yet, for NewMeterWindow to use.
    frZoom = rZoom;
    const QList<TfrmDMM *> windows = MeterWindows();
    for (TfrmDMM *window : windows)
        window->SetZoom(rZoom);
    // A panel without windows stays closed (a load closes it).
    if (height() > 0)
        setFixedHeight(qRound(TfrmDMM::kHeight * frZoom));
}

QList<TfrmDMM *> TIndicatorPanel::MeterWindows() const
{
    // Inserting a window into the layout made it a child of the panel, so the direct children are
    // enough.
    return findChildren<TfrmDMM *>(QString(), Qt::FindDirectChildrenOnly);
}
