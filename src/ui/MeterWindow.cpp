/*
 * Shows measured values in black digit windows standing side by side, and gives each device a
 * handle to its own. TIndicatorPanel::NewMeterWindow puts a TfrmDMM into the panel's layout and
 * returns a TPanelMeterWindow, which passes calls on to it. Either side may go first: freeing the
 * handle deletes the widget, and once the widget is gone the handle's calls do nothing.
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
    // Red is the lowest byte and the top byte is ignored: 0x00FFFF00 gives red 0, green 255 and
    // blue 255.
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
    // The pointer is null if the widget was already destroyed, for example along with the panel,
    // and deleting null does nothing.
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
    // Without this a child widget does not paint its own background, and the black of the palette
    // would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setFixedSize(145, kHeight);

    lblText->move(8, 2);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
    lblText->setFont(font);
    lblText->setPalette(palette);

    LCD991->setGeometry(2, 17, 120, 30);
    LCD991->setSegmentStyle(QLCDNumber::Flat);
    LCD991->setFrameShape(QFrame::NoFrame);
    LCD991->setDigitCount(5);
    SetValueColor(0x00FFFF00); // aqua
    SetValue(QStringLiteral("123456"));
}

void TfrmDMM::SetText(const QString &sText)
{
    lblText->setText(sText);
    // The label is in no layout, so it must be resized here to fit a longer caption.
    lblText->adjustSize();
}

void TfrmDMM::SetDigits(int iDigits)
{
    // QLCDNumber shows 0 to 99 digits.
    const int digits = qBound(0, iDigits, 99);
    LCD991->setFixedWidth(digits * kDigitWidth);
    LCD991->setDigitCount(digits);
    // Replaces the previous reading in fsValue as well: after SetDigits(3), ValueText gives "---"
    // until the next SetValue.
    SetValue(QString(digits, QLatin1Char('-')));
    setFixedWidth(digits * kDigitWidth + 4);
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
    // Kept in full, as the digit field shows no more characters than its digit count has room for.
    fsValue = sValue;
    LCD991->display(sValue);
}

TIndicatorPanel::TIndicatorPanel(QWidget *aParent)
    : QWidget(aParent)
    , FLayout(new QHBoxLayout(this))
{
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    // The stretch stays the last item and takes up the free width. With two windows the layout
    // counts 3 items, so the third window goes in at index 2, before the stretch.
    FLayout->addStretch();
    setFixedHeight(0);
}

std::unique_ptr<TMeterWindow> TIndicatorPanel::NewMeterWindow(const QString &sDevice)
{
    // Created without a parent; inserting it into the layout makes the panel its parent, which is
    // how MeterWindows finds it.
    auto *window = new TfrmDMM;
    window->setObjectName(sDevice);
    // Left-aligned: each new window stands right of the ones before it.
    FLayout->insertWidget(FLayout->count() - 1, window);
    setFixedHeight(TfrmDMM::kHeight);
    // The caller must keep this handle for as long as the window is to stay, since its destructor
    // deletes the widget.
    return std::make_unique<TPanelMeterWindow>(window);
}

QList<TfrmDMM *> TIndicatorPanel::MeterWindows() const
{
    return findChildren<TfrmDMM *>(QString(), Qt::FindDirectChildrenOnly);
}
