#pragma once

// Catches every message of the sink while it lives. It starts and leaves a
// fresh sink (every level shown, no handler), so nothing one test set on the
// sink reaches the next. The sink is only used on the main thread: a
// worker's messages arrive there. For test programs that link foundation.

#include "foundation/Msg.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <vector>

struct TCaughtMsg {
    TMsgTypeId fType;
    QString fsText;
};

class TMsgCatcher
{
public:
    TMsgCatcher()
    {
        TMsgClass::ReleaseSingleton();
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            fCaught.push_back({ TMsgTypeId(aId.TypeNo()), aText });
        };
    }
    ~TMsgCatcher() { TMsgClass::ReleaseSingleton(); }
    TMsgCatcher(const TMsgCatcher &) = delete;
    TMsgCatcher &operator=(const TMsgCatcher &) = delete;

    bool Has(TMsgTypeId aType, const QString &aText) const { return Count(aType, aText) > 0; }
    int Count(TMsgTypeId aType, const QString &aText) const
    {
        return int(std::count_if(fCaught.begin(), fCaught.end(),
            [&](const TCaughtMsg &m) { return m.fType == aType && m.fsText == aText; }));
    }
    // The caught lines of that level, in order.
    QStringList Texts(TMsgTypeId aType) const
    {
        QStringList texts;
        for (const TCaughtMsg &m : fCaught)
            if (m.fType == aType)
                texts << m.fsText;
        return texts;
    }
    // Every caught line of the level that contains aPart.
    QStringList Containing(TMsgTypeId aType, const QString &aPart) const { return Texts(aType).filter(aPart); }
    // The last iLast caught lines with their levels, for a failing test.
    void Print(std::ostream &aStream, std::size_t iLast) const
    {
        const std::size_t shown = std::min(fCaught.size(), iLast);
        aStream << "Last " << shown << " of " << fCaught.size() << " logged lines:\n";
        for (std::size_t i = fCaught.size() - shown; i < fCaught.size(); ++i)
            aStream << "  [" << int(fCaught[i].fType) << "] " << fCaught[i].fsText.toStdString() << '\n';
    }
    void Clear() { fCaught.clear(); }

    std::vector<TCaughtMsg> fCaught;
};
