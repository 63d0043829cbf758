#pragma once

// What "tevrin-cli run --status-lines" writes instead of the protocol, for a
// front end that shows several runners at once (sockets): one JSON object a
// line, flushed as it happens.
//   {"event":"start"}                      a run began
//   {"event":"step","step":"Supply"}       a step began (its caption)
//   {"event":"serial","serial":"1004"}     the unit's ID was handed out or registered
//   {"event":"end","outcome":"passed"}     the run ended: passed, failed or cancelled

#include <QByteArray>
#include <QObject>
#include <QString>

class TProcessRunner;
class TTestNode;

struct TStatusEvent {
    enum EKind { seStart, seStep, seSerial, seEnd };
    EKind Kind = seStart;
    // The step's caption, the serial or the outcome.
    QString Text;
};

// False for a line that is no status line.
bool ParseStatusLine(const QByteArray &aLine, TStatusEvent &aEvent);

class TStatusLines : public QObject
{
    Q_OBJECT
public:
    explicit TStatusLines(TProcessRunner *aRunner, QObject *aParent = nullptr);
    ~TStatusLines() override;

private:
    void NodeChanged(const TTestNode *aNode);
    void Write(TStatusEvent::EKind eKind, const QString &sText = QString());
};
