#pragma once

// The machine-readable record of each run: one JSON object per run, appended
// as a line to a results file (JSON Lines) when the run ends. It follows the
// runner and its tree; the front ends only name the file and the definition.

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

class TProcessRunner;
class TTestNode;

// "dummy", "disabled", "failed", "not-run", "running", "done", "ok" for the
// state images 1 to 14; "*" appended for a break point.
QString StateWord(int iStateIndex);

class TRunRecorder : public QObject
{
    Q_OBJECT
public:
    explicit TRunRecorder(TProcessRunner *aRunner, QObject *aParent = nullptr);
    ~TRunRecorder() override;

    // Empty: no file is written (the record is still kept).
    void SetOutputFile(const QString &sFileName) { FsOutputFile = sFileName; }
    QString OutputFile() const { return FsOutputFile; }
    void SetDefinition(const QString &sFileName, const QString &sLabel, const QString &sVersion);
    void SetDefinitionFile(const QString &sFileName) { FsDefinition = sFileName; }
    void SetFileInfo(const QString &sLabel, const QString &sVersion);

    // The record of the run that ended last.
    QJsonObject LastRecord() const { return FLastRecord; }

    // A record that cannot be written; the default logs it at error level.
    std::function<void(const QString &sError)> OnWriteError;

private:
    struct TNodeRecord {
        QDateTime Start;
        qint64 iMSecs = -1;
        std::vector<std::pair<QString, QString>> Values;
    };

    void Started();
    void Observe(TTestNode *aNode);
    void ValueLogged(const QString &sName, const QString &sValue);
    void Finished(bool bPassed, bool bCancelled);
    QJsonObject NodeObject(const TTestNode *aNode) const;
    void Write(const QJsonObject &aRecord);

    TProcessRunner *FRunner;
    QString FsOutputFile;
    QString FsDefinition;
    QString FsLabel;
    QString FsVersion;
    QDateTime FStart;
    bool fbRunning = false;
    const TTestNode *FCurrentStep = nullptr;
    std::unordered_map<const TTestNode *, TNodeRecord> FNodes;
    QJsonObject FLastRecord;
};
