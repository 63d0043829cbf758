/*
 * Keeps protocol lines in a list model with an upper limit, and draws them in rows of one fixed
 * size. AddMessage formats a text into lines and gives them to Append, which inserts them at once
 * or, while deferred, collects them in FPending. FiPendingDrop then counts what the trims would
 * have removed, and Flush, called by a single-shot timer or directly, applies the removal and the
 * insertion together. The view scrolls to the end whenever rows are inserted.
 */
#include "ui/ProtocolList.h"

#include "foundation/ProtocolLines.h"
#include "ui/TextScale.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

int TProtocolModel::rowCount(const QModelIndex &aParent) const
{
    // A line has no children, so a valid parent gives 0, as Qt expects of a list model.
    return aParent.isValid() ? 0 : int(FLines.size());
}

QVariant TProtocolModel::data(const QModelIndex &aIndex, int iRole) const
{
    if (!aIndex.isValid() || aIndex.row() >= int(FLines.size()))
        return QVariant();
    const TLine &line = FLines[std::size_t(aIndex.row())];
    switch (iRole) {
    case Qt::DisplayRole:
        return line.fsText;
    case Qt::ForegroundRole:
        return line.fColour;
    default:
        return QVariant();
    }
}

QColor TProtocolModel::LevelColour(TMsgTypeId aType)
{
    switch (aType) {
    case eDebug:
        return QColor(0, 128, 128);
    case eTrace:
        return QColor(128, 128, 128);
    case eInfo:
        return QApplication::palette().color(QPalette::ToolTipText);
    case eWarning:
        return QColor(0, 0, 255);
    case eError:
    case eFatal:
        return QColor(255, 0, 0);
    default:
        throw EMsg(0x01010A, int(aType));
    }
}

void TProtocolModel::AddMessage(TMsgTypeId aType, const QString &aText, const QTime &aTime)
{
    // Looked up first, so a level without a colour throws before anything is added.
    const QColor colour = LevelColour(aType);
    std::vector<TLine> lines;
    for (const QString &text : ProtocolLines::Format(aType, aText, aTime))
        lines.push_back({ text, colour });
    Append(std::move(lines));
}

void TProtocolModel::AddSeparator()
{
    Append({ { QString(), LevelColour(eInfo) } });
}

void TProtocolModel::Append(std::vector<TLine> aLines)
{
    if (!fbDeferred) {
        AppendNow(std::move(aLines));
        return;
    }
    // The trim as AppendNow would have made it, counted only.
    const int lines = int(FLines.size() + FPending.size()) - FiPendingDrop + int(aLines.size());
    // Example: with 1590 lines shown, none pending and 20 new, the total is 1610, so 1610 - 1200 =
    // 410 lines are marked to go. They stay in place until Flush.
    if (lines > MaxLines)
        FiPendingDrop += lines - TrimTo;
    std::move(aLines.begin(), aLines.end(), std::back_inserter(FPending));
    if (!FFrame) {
        FFrame = new QTimer(this);
        FFrame->setSingleShot(true);
        FFrame->setInterval(FrameMs);
        connect(FFrame, &QTimer::timeout, this, &TProtocolModel::Flush);
    }
    // A running timer is not started again; otherwise a steady stream of lines would put off Flush
    // without end.
    if (!FFrame->isActive())
        FFrame->start();
}

void TProtocolModel::Flush()
{
    if (FFrame)
        FFrame->stop();
    if (FPending.empty())
        return;
    // The oldest lines go first, so the drop takes shown lines before pending ones. Example: 1200
    // shown and 1203 added singly make three trims of 401, together 1203. All 1200 shown lines go,
    // the first 3 pending ones are skipped and 1200 are inserted as rows 0 to 1199.
    const int dropShown = std::min(FiPendingDrop, int(FLines.size()));
    const int dropPending = FiPendingDrop - dropShown;
    if (dropShown > 0) {
        beginRemoveRows(QModelIndex(), 0, dropShown - 1);
        FLines.erase(FLines.begin(), FLines.begin() + dropShown);
        endRemoveRows();
    }
    std::vector<TLine> lines;
    // Queue and counter are emptied before the insertion is signalled, so lines that a receiver
    // adds meanwhile start a new queue.
    lines.swap(FPending);
    FiPendingDrop = 0;
    if (dropPending < int(lines.size())) {
        const int first = int(FLines.size());
        beginInsertRows(QModelIndex(), first, first + int(lines.size()) - dropPending - 1);
        std::move(lines.begin() + dropPending, lines.end(), std::back_inserter(FLines));
        endInsertRows();
    }
}

void TProtocolModel::SetDeferred(bool bDeferred)
{
    if (fbDeferred == bDeferred)
        return;
    // Cleared before the flush, so lines added from now on are inserted directly, behind those
    // that were kept back.
    fbDeferred = bDeferred;
    if (!bDeferred)
        Flush();
}

void TProtocolModel::AppendNow(std::vector<TLine> aLines)
{
    const int first = int(FLines.size());
    beginInsertRows(QModelIndex(), first, first + int(aLines.size()) - 1);
    std::move(aLines.begin(), aLines.end(), std::back_inserter(FLines));
    endInsertRows();
    if (int(FLines.size()) <= MaxLines)
        return;
    // At 1600 lines nothing happens; at 1601 the first 401 go. Trimming well below the limit saves
    // a removal for every further line.
    const int drop = int(FLines.size()) - TrimTo;
    beginRemoveRows(QModelIndex(), 0, drop - 1);
    FLines.erase(FLines.begin(), FLines.begin() + drop);
    endRemoveRows();
}

void TProtocolModel::Clear()
{
    // The queue goes too, or a pending Flush would bring old lines back into the emptied list.
    if (FFrame)
        FFrame->stop();
    FPending.clear();
    FiPendingDrop = 0;
    beginResetModel();
    FLines.clear();
    endResetModel();
}

void TProtocolDelegate::paint(QPainter *aPainter, const QStyleOptionViewItem &aOption, const QModelIndex &aIndex) const
{
    aPainter->save();
    const bool selected = aOption.state & QStyle::State_Selected;
    // Selection changes the background alone; the text keeps the colour of its level from the
    // model.
    aPainter->fillRect(aOption.rect, selected ? SelectionColour() : aOption.palette.color(QPalette::Base));
    aPainter->setPen(aIndex.data(Qt::ForegroundRole).value<QColor>());
    aPainter->setFont(aOption.font);
    const QRect text = aOption.rect.adjusted(2, 0, 0, 0);
    aPainter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, aIndex.data(Qt::DisplayRole).toString());
    if (aOption.state & QStyle::State_HasFocus) {
        aPainter->setPen(QPen(aOption.palette.color(QPalette::Text), 1, Qt::DotLine));
        // A one-pixel pen draws the right and bottom edges just outside the rectangle's size,
        // hence one pixel less each way.
        aPainter->drawRect(aOption.rect.adjusted(0, 0, -1, -1));
    }
    aPainter->restore();
}

void TProtocolDelegate::SetItemHeight(int iHeight)
{
    fiItemHeight = iHeight;
    emit sizeHintChanged(QModelIndex());
}

QSize TProtocolDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The fixed width gives the view its horizontal scroll range without measuring any text.
    return QSize(ScrollWidth, fiItemHeight);
}

TProtocolView::TProtocolView(TProtocolModel *aModel, QWidget *aParent)
    : QListView(aParent)
    , FModel(aModel)
    , FDelegate(new TProtocolDelegate(this))
    , FNormalFont(font())
{
    setModel(aModel);
    setItemDelegate(FDelegate);
    // Allowed because sizeHint returns the same size for every row; the view then need not ask row
    // by row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setToolTip(QStringLiteral("Information protocol window"));
    setStatusTip(toolTip());
    // The newest line stays in view, however the list was scrolled.
    connect(aModel, &QAbstractItemModel::rowsInserted, this, [this] { scrollToBottom(); });
}

void TProtocolView::SetTextScale(double rFontFactor, double rPixelFactor)
{
    // Scaled from the font saved at construction, so repeated calls do not multiply their factors.
    setFont(TextScale::Scaled(FNormalFont, rFontFactor));
    // Example: factor 1.5 gives 15 x 1.5 = 22.5, rounded to 23. A row is at least one pixel high.
    FDelegate->SetItemHeight(std::max(1, qRound(TProtocolDelegate::ItemHeight * rPixelFactor)));
    doItemsLayout();
}

QString TProtocolView::SelectedText() const
{
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selection model lists rows by how they were selected, not by position.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &row : rows)
        lines << FModel->Line(row.row());
    return lines.join(QLatin1Char('\n'));
}
