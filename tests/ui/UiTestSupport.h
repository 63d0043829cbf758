#pragma once

// What the window tests run on: an answerer that handles the modal dialogs
// the window opens (message boxes, input boxes, the Open dialog) the way an
// operator would, and a fixture with a program folder, its Ui pages, a
// folder of definition files and one main window.

#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TDialogAnswerer : public QObject
{
    Q_OBJECT
public:
    using TAnswer = std::function<void(QWidget *aDialog)>;

    TDialogAnswerer();

    struct TSeen {
        QString Title;
        QString Text;
        // The protocol lines sent until the dialog opened.
        int MessagesBefore = 0;
        // The final dialog's failure list; the error report's test function
        // and error text.
        QStringList Items;
    };
    std::vector<TSeen> Seen;
    std::deque<TAnswer> Answers;

    void Push(TAnswer aAnswer) { Answers.push_back(std::move(aAnswer)); }
    // A dialog without an answer left is cancelled (Escape).
    static TAnswer Button(QMessageBox::StandardButton eButton);
    static TAnswer Text(const QString &sText);
    static TAnswer File(const QString &sFileName);
    static TAnswer Cancel();
    // The final dialog: "Next " or "Cancel".
    static TAnswer Final(bool bNext);
    // The error report: the remark typed, "Stop Test Process" as given, then
    // closed without printing.
    static TAnswer Report(const QString &sRemark, bool bStop = false);

    // An answered dialog still open after this long fails the test and is
    // closed, so that a test waiting on it cannot hang.
    static constexpr int kStuckMs = 5000;

    std::function<int()> MessageCount;

protected:
    // A dialog made once may hide and show again between two polls: its
    // mark goes as it hides.
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
    void Poll();
    QTimer FTimer;
    struct TAnswered {
        QPointer<QWidget> Dialog;
        QElapsedTimer Since;
    };
    std::vector<TAnswered> FAnswered;
    void CloseStuck(TAnswered &aEntry);
};

class TWindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the Ui pages the window looks for; without the error page when
    // bScriptError is false.
    void WriteUiPages(bool bScriptError = true);
    // A new window with the command line; shown, named operator "Tester".
    TfrmMain &Make(const QStringList &aArguments = {});
    // Writes a definition (lines joined by CR LF) into the definition folder.
    QString WriteDefinition(const QString &aName, const QStringList &aLines);
    QString DefPath(const QString &aName) const;
    QString ProgramPath(const QString &aName) const;

    // Every protocol line, and whether one contains aPart.
    QStringList ProtocolLines() const;
    bool Logged(const QString &aPart) const;
    // Every message sent since the window was made, hint and debug included.
    QStringList Messages() const { return FMessages; }
    bool WaitState(int iState);
    // The node whose label (text after the number) is aLabel.
    TTestNode *Node(const QString &aLabel) const;
    int Image(const QString &aLabel) const;
    // The state image the tree on screen shows for the node.
    int ShownImage(const QString &aLabel) const;
    void Click(const QString &aLabel, Qt::KeyboardModifiers eModifiers = Qt::NoModifier);
    void PressKey(Qt::Key eKey, Qt::KeyboardModifiers eModifiers = Qt::NoModifier);
    // Waits until the manual pane finished loading an address ending in aEnd.
    bool WaitPage(const QString &aEnd);
    // Runs aAction once aReady is true, from the event loop: a define document
    // waits in a loop of its own, below which the test body cannot act.
    void WhenReady(std::function<bool()> aReady, std::function<void()> aAction);
    // Runs script in the page shown now.
    void RunScript(const QString &aScript);

    QTemporaryDir FDir;
    std::unique_ptr<TDialogAnswerer> FAnswers;
    std::unique_ptr<TfrmMain> FWindow;
    QStringList FMessages;
    QUrl FLoadedUrl;
    bool fbPageLoaded = false;
};

// The fixture definition with passing and failing steps, a long wait and a
// final case.
QStringList FixtureDefinition(bool bWithWait);
