#pragma once

// The result banner across the top of the window's right-hand side: the
// definition's label while idle, RUNNING with the run's time, then PASSED or
// FAILED with the steps that failed, until the next start. Large enough to
// read from a station's distance; its colours differ in brightness as well
// as in hue, and the word and its symbol say the same without colour.

#include "engine/RunMonitor.h"

#include <QColor>
#include <QFrame>

class QLabel;
class QTimer;

class TResultBanner : public QFrame
{
    Q_OBJECT
public:
    explicit TResultBanner(const TRunMonitor *aMonitor, QWidget *aParent = nullptr);

    // What it says while idle: the definition's label.
    void SetIdleText(const QString &sText);
    // iPercent of the normal text size (TextScale).
    void SetTextScale(int iPercent);

    QString Title() const;
    QString Time() const;
    QString Detail() const;
    QColor Background() const;
    QColor Foreground() const;
    QLabel *TitleLabel() const { return FTitle; }

    struct TColours {
        QColor Background;
        QColor Foreground;
    };
    static TColours ColoursOf(TRunMonitor::EOutcome eOutcome);
    // The banner's detail as a page for the manual's place: the word, the
    // label and (once ended) the time, and every step that did not pass
    // with why.
    static QString DetailHtml(const TRunMonitor &aMonitor, const QString &sLabel);

private:
    void Show();
    void ShowTime();

    const TRunMonitor *FMonitor;
    QLabel *FTitle;
    QLabel *FTime;
    QLabel *FDetail;
    QTimer *FClock;
    QString fsIdleText;
};
