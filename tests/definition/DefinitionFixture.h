#pragma once

#include "definition/InterpreterBase.h"

#include "TestSupport.h"
#include "foundation/Msg.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

// The base interpreter with a key list the test fills.
class TTestInterpreter : public TInterpreterBase
{
public:
    std::function<void(TTestInterpreter &)> OnInitKeys;

protected:
    void InitKeyList() override
    {
        if (OnInitKeys)
            OnInitKeys(*this);
    }
};

// Definition files in a fresh folder, one interpreter, and the messages the
// load sent to the sink.
class TDefinitionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            FMessages.emplace_back(TMsgTypeId(aId.TypeNo()), aText);
        };
    }
    void TearDown() override { TMsgClass::Instance()->OnNewMsg = nullptr; }

    QString Path(const QString &aName) const { return QDir(FDir.path()).filePath(aName); }

    void Write(const QString &aName, const QByteArray &aBytes)
    {
        ASSERT_TRUE(TestSupport::WriteFile(Path(aName), aBytes)) << aName.toStdString();
    }

    // Writes main.tvd and loads it.
    void Load(const QByteArray &aMain)
    {
        Write(QStringLiteral("main.tvd"), aMain);
        FInterpreter.FileLoad(Path(QStringLiteral("main.tvd")));
    }

    // The directive pass; the message of an error, empty when none.
    QString RunDirectives()
    {
        try {
            FInterpreter.ProcessDirectives();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QString();
    }

    // Every non-empty line left in the chunks as "file:line text", with the
    // file's name relative to the fixture folder.
    QStringList Lines() const
    {
        QStringList lines;
        for (int c = 0; c < FInterpreter.ChunkCount(); ++c) {
            const TData &data = FInterpreter.Chunk(c);
            const QString name = QDir(FDir.path()).relativeFilePath(FInterpreter.ChunkFileName(c));
            for (int i = 0; i < data.Text.size(); ++i)
                if (!data.Text[i].isEmpty())
                    lines << QStringLiteral("%1:%2 %3")
                                 .arg(name)
                                 .arg(data.LineNumberOf(data.DroppedLines() + i))
                                 .arg(data.Text[i]);
        }
        return lines;
    }

    // Texts of the messages of one level.
    QStringList Messages(TMsgTypeId aLevel) const
    {
        QStringList texts;
        for (const auto &message : FMessages)
            if (message.first == aLevel)
                texts << message.second;
        return texts;
    }

    // Replaces "@" by the fixture folder, so expected texts can name files.
    QString InDir(const QString &aText) const
    {
        QString text = aText;
        return text.replace(QLatin1Char('@'), FDir.path() + QLatin1Char('/'));
    }

    QTemporaryDir FDir;
    TTestInterpreter FInterpreter;
    std::vector<std::pair<TMsgTypeId, QString>> FMessages;
};

inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

inline void PrintTo(const QStringList &aList, std::ostream *aOut)
{
    *aOut << '{';
    for (const QString &text : aList)
        *aOut << "\n  \"" << text.toStdString() << '"';
    *aOut << " }";
}
