#pragma once

// The protocol list: the messages of the run as coloured lines, trimmed so
// that a long run never grows without limit, with the newest line in view.

#include "foundation/Msg.h"

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include <vector>

class TProtocolModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Above this many lines the oldest go until TrimTo remain.
    static constexpr int MaxLines = 1600;
    static constexpr int TrimTo = 1200;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &aParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &aIndex, int iRole) const override;

    // The lines of one message in the level's colour; raises EMsg 01010A
    // for a level that has no protocol line (hints, unknown levels).
    void AddMessage(TMsgTypeId aType, const QString &aText, const QTime &aTime);
    // An empty line (the start of a run).
    void AddSeparator();
    void Clear();

    // While deferred, new lines are kept back and handed to the views at
    // most once per frame, however fast they come; the lines and the trim
    // come out exactly as if each had been added at once. Ending the
    // deferral hands over what is kept back.
    void SetDeferred(bool bDeferred);
    bool Deferred() const { return fbDeferred; }
    // Hands the kept-back lines to the views now.
    void Flush();
    static constexpr int FrameMs = 16;

    QString Line(int iRow) const { return FLines.at(std::size_t(iRow)).fsText; }
    QColor Colour(int iRow) const { return FLines.at(std::size_t(iRow)).fColour; }

    static QColor LevelColour(TMsgTypeId aType);

private:
    struct TLine {
        QString fsText;
        QColor fColour;
    };
    void Append(std::vector<TLine> aLines);
    void AppendNow(std::vector<TLine> aLines);

    std::vector<TLine> FLines;
    // Kept back while deferred, and how many lines from the front of the
    // shown and the kept-back lines together the trims took meanwhile.
    std::vector<TLine> FPending;
    int FiPendingDrop = 0;
    bool fbDeferred = false;
    QTimer *FFrame = nullptr;
};

class TProtocolDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int ItemHeight = 15;
    static constexpr int ScrollWidth = 2000;
    static QColor SelectionColour() { return QColor(166, 210, 255); }

    using QStyledItemDelegate::QStyledItemDelegate;
    // ItemHeight at the normal text size.
    void SetItemHeight(int iHeight);
    void paint(QPainter *aPainter, const QStyleOptionViewItem &aOption, const QModelIndex &aIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem &aOption, const QModelIndex &aIndex) const override;

private:
    int fiItemHeight = ItemHeight;
};

class TProtocolView : public QListView
{
    Q_OBJECT
public:
    explicit TProtocolView(TProtocolModel *aModel, QWidget *aParent = nullptr);

    // The selected lines in list order, joined by line breaks.
    QString SelectedText() const;
    // The lines' font and height at rFactor of their normal size.
    void SetTextScale(double rFontFactor, double rPixelFactor);

private:
    TProtocolModel *FModel;
    TProtocolDelegate *FDelegate;
    QFont FNormalFont;
};
