/*
 * Runs the modal dialogs and the main window for tests whose own body is blocked. A short timer
 * notices an active modal dialog, records what it shows, takes the next queued answer and runs it
 * from the event loop. The answers are closures made by static functions, and they act on the
 * dialog only once it is open. The fixture points the program at a temporary folder, builds the
 * window and taps its message sink; its helpers then read the tree, protocol and manual pane or
 * send mouse and key events. Answers must be queued before their dialog opens, and Make must come
 * before the helpers that use the window.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/TestTree.h"
#include "foundation/FileNames.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "ui/ErrorReportDlg.h"
#include "ui/FinalDlg.h"
#include "ui/ProtocolList.h"
#include "ui/TestTreeView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

TDialogAnswerer::TDialogAnswerer()
{
    // The timer also fires in the nested event loop of a modal dialog, so Poll runs while the test
    // waits in the call that opened it.
    FTimer.setInterval(5);
    connect(&FTimer, &QTimer::timeout, this, &TDialogAnswerer::Poll);
    FTimer.start();
}

void TDialogAnswerer::Poll()
{
    // A dialog is answered once each time it is shown: the mark goes when it
    // hides (dialogs made once are shown again; dialogs on the stack may take
    // the address of the last one).
    for (auto it = FAnswered.begin(); it != FAnswered.end();) {
        if (it->Dialog && it->Dialog->isVisible()) {
            CloseStuck(*it);
            ++it;
            continue;
        }
        if (it->Dialog)
            it->Dialog->setProperty("tevrinAnswered", false);
        it = FAnswered.erase(it);
    }
    QWidget *dialog = QApplication::activeModalWidget();
    // A marked dialog is passed over, so polls between the answer being scheduled and the dialog
    // closing do not take a second answer from the queue.
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("tevrinAnswered").toBool())
        return;
    dialog->setProperty("tevrinAnswered", true);
    dialog->removeEventFilter(this);
    dialog->installEventFilter(this);
    TAnswered answered { dialog, QElapsedTimer() };
    answered.Since.start();
    FAnswered.push_back(answered);
    TSeen seen;
    seen.Title = dialog->windowTitle();
    // A dialog of another class, such as a file dialog, is recorded with its title only.
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.Text = box->text();
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        seen.Text = input->labelText();
    } else if (auto *final = qobject_cast<TfrmFinalDlg *>(dialog)) {
        seen.Text = final->lbResult->text();
        for (int i = 0; i < final->cbFailures->count(); ++i)
            seen.Items << final->cbFailures->itemText(i);
    } else if (auto *report = qobject_cast<TfrmErrorDlg *>(dialog)) {
        seen.Text = report->stErrorText->text();
        // For the error report the error text goes into Text; Items holds the test case label
        // first and the operator field second.
        seen.Items << report->stTestCase->text() << report->tbOperator->text();
    }
    // Counted before the answer runs, so a test can split the message list into what came before
    // the dialog and what its answer caused.
    seen.MessagesBefore = MessageCount ? MessageCount() : 0;
    Seen.push_back(seen);
    // Copied before the pop, which destroys the queue's own element. With two answers queued and
    // three dialogs shown, the third is cancelled.
    TAnswer answer = Answers.empty() ? Cancel() : Answers.front();
    if (!Answers.empty())
        Answers.pop_front();
    // Answered outside the timer's call, as a person's click would be.
    QTimer::singleShot(0, dialog, [dialog, answer] { answer(dialog); });
}

bool TDialogAnswerer::eventFilter(QObject *aWatched, QEvent *aEvent)
{
    // The filter only watches: it returns false for every event, so the dialog still handles its
    // own hide.
    if (aEvent->type() != QEvent::Hide)
        return false;
    aWatched->setProperty("tevrinAnswered", false);
    aWatched->setProperty("tevrinStuck", false);
    // The entry goes with the mark. If it stayed and the dialog were shown again before the next
    // poll, its old start time would count against the new showing.
    std::erase_if(FAnswered, [aWatched](const TAnswered &aEntry) { return aEntry.Dialog == aWatched; });
    return false;
}

void TDialogAnswerer::CloseStuck(TAnswered &aEntry)
{
    // The clock starts when the answer is scheduled. The stuck mark limits the failure to one per
    // showing, however many polls follow.
    if (aEntry.Since.elapsed() < kStuckMs || aEntry.Dialog->property("tevrinStuck").toBool())
        return;
    aEntry.Dialog->setProperty("tevrinStuck", true);
    ADD_FAILURE() << "the dialog \"" << aEntry.Dialog->windowTitle().toStdString() << "\" ("
                  << aEntry.Dialog->metaObject()->className() << ") stayed open after its answer";
    // done() hides the dialog and ends its exec loop, which lets the blocked caller go on.
    if (auto *d = qobject_cast<QDialog *>(aEntry.Dialog.data()))
        d->done(QDialog::Rejected);
    else
        aEntry.Dialog->close();
}

TDialogAnswerer::TAnswer TDialogAnswerer::Final(bool bNext)
{
    return [bNext](QWidget *aDialog) {
        auto *final = qobject_cast<TfrmFinalDlg *>(aDialog);
        // A fatal check leaves only this closure. A dialog of the wrong class therefore stays open
        // until CloseStuck ends it, and the test shows both failures. The other makers that check
        // the class behave the same.
        ASSERT_NE(final, nullptr) << aDialog->metaObject()->className();
        (bNext ? final->btNext : final->btCancel)->click();
    };
}

TDialogAnswerer::TAnswer TDialogAnswerer::Report(const QString &sRemark, bool bStop)
{
    return [sRemark, bStop](QWidget *aDialog) {
        auto *report = qobject_cast<TfrmErrorDlg *>(aDialog);
        ASSERT_NE(report, nullptr) << aDialog->metaObject()->className();
        QTest::keyClicks(report->Memo1, sRemark);
        // Set before the click, because the click closes the report and the choice is read
        // afterwards.
        report->cbStopTestProcess->setChecked(bStop);
        report->btCancel->click();
    };
}

TDialogAnswerer::TAnswer TDialogAnswerer::Button(QMessageBox::StandardButton eButton)
{
    return [eButton](QWidget *aDialog) {
        auto *box = qobject_cast<QMessageBox *>(aDialog);
        ASSERT_NE(box, nullptr) << aDialog->metaObject()->className();
        // button() gives null for a standard button the box does not offer, so a wrong choice
        // fails the test at the next check.
        QAbstractButton *button = box->button(eButton);
        ASSERT_NE(button, nullptr);
        button->click();
    };
}

TDialogAnswerer::TAnswer TDialogAnswerer::Text(const QString &sText)
{
    return [sText](QWidget *aDialog) {
        auto *input = qobject_cast<QInputDialog *>(aDialog);
        ASSERT_NE(input, nullptr) << aDialog->metaObject()->className();
        input->setTextValue(sText);
        input->accept();
    };
}

TDialogAnswerer::TAnswer TDialogAnswerer::File(const QString &sFileName)
{
    return [sFileName](QWidget *aDialog) {
        auto *files = qobject_cast<QFileDialog *>(aDialog);
        ASSERT_NE(files, nullptr) << aDialog->metaObject()->className();
        // Typed into the name field, as a person would: the dialog's own
        // selection waits for its folder listing.
        auto *edit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // The name belongs to Qt's own widget dialog; a native platform dialog has no such child
        // and fails here.
        ASSERT_NE(edit, nullptr);
        edit->setText(sFileName);
        // QFileDialog makes accept() protected. Called through QDialog, where it is public, the
        // virtual call still reaches the file dialog's version.
        static_cast<QDialog *>(files)->accept();
    };
}

TDialogAnswerer::TAnswer TDialogAnswerer::Cancel()
{
    return [](QWidget *aDialog) {
        if (auto *d = qobject_cast<QDialog *>(aDialog))
            d->reject();
        else
            aDialog->close();
    };
}

// --- fixture ------------------------------------------------------------------

void TWindowTest::SetUp()
{
    ASSERT_TRUE(FDir.isValid());
    QDir(FDir.path()).mkpath(QStringLiteral("prog/Ui"));
    QDir(FDir.path()).mkpath(QStringLiteral("defs"));
    SetProgramFolder(ProgramPath(QString()));
    // The first release drops an instance left by an earlier test, so the next one is made after
    // the program folder has changed. Its file is removed and it is released again, so the window
    // does not start with settings from another test.
    TRegIO::InstanceRelease();
    QFile::remove(TRegIO::Instance()->FileName());
    TRegIO::InstanceRelease();
    ApplicationErrors::SetShowBoxes(false);
    FAnswers = std::make_unique<TDialogAnswerer>();
    FAnswers->MessageCount = [this] { return int(FMessages.size()); };
}

void TWindowTest::TearDown()
{
    // The window goes first, so the answerer and the settings instance are still there while it is
    // destroyed.
    FWindow.reset();
    FAnswers.reset();
    TRegIO::InstanceRelease();
}

void TWindowTest::WriteUiPages(bool bScriptError)
{
    ASSERT_TRUE(TestSupport::WriteFile(
        ProgramPath(QStringLiteral("Ui/Ready.html")), "<html><body><h1>Ready</h1></body></html>"));
    if (bScriptError) {
        ASSERT_TRUE(TestSupport::WriteFile(
            ProgramPath(QStringLiteral("Ui/ScriptError.html")), "<html><body><h1>Script error</h1></body></html>"));
    }
}

TfrmMain &TWindowTest::Make(const QStringList &aArguments)
{
    FWindow = std::make_unique<TfrmMain>(aArguments);
    // Every message, also those the protocol filters, on top of the window's sink.
    TNotifyMsgEvent sink = TMsgClass::Instance()->OnNewMsg;
    // The handler found here is called after the text is stored, so the window still receives its
    // messages. Hooking in before the window is built would not wrap the window's own sink.
    TMsgClass::Instance()->OnNewMsg = [this, sink](void *aSender, TMsgId aId, const QString &aText) {
        FMessages << aText;
        if (sink)
            sink(aSender, aId, aText);
    };
    // The window is the context object, so the connection ends with it. Each finished load
    // overwrites both fields, and a failed one turns the flag back to false.
    QObject::connect(FWindow->ManualPane(), &TManualPane::loadFinished, FWindow.get(), [this](bool bOk) {
        fbPageLoaded = bOk;
        FLoadedUrl = FWindow->ManualPane()->url();
    });
    if (!aArguments.contains(QStringLiteral("+DebugOn")))
        FWindow->Runner()->SetOperatorName(QStringLiteral("Tester"));
    FWindow->show();
    // EXPECT is needed here, as gtest's fatal checks return without a value and this function
    // returns a reference.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    QApplication::setActiveWindow(FWindow.get());
    return *FWindow;
}

QString TWindowTest::WriteDefinition(const QString &aName, const QStringList &aLines)
{
    const QString path = DefPath(aName);
    // CR LF stands between lines only, so the last line has no line end. After a failed write the
    // path is still returned.
    EXPECT_TRUE(TestSupport::WriteFile(path, aLines.join(QStringLiteral("\r\n")).toUtf8()));
    return path;
}

QString TWindowTest::DefPath(const QString &aName) const
{
    return QDir(FDir.path()).filePath(QStringLiteral("defs/") + aName);
}

QString TWindowTest::ProgramPath(const QString &aName) const
{
    // An empty name gives a path ending in "prog/"; cleanPath removes that slash, so SetUp passes
    // the bare folder.
    return QDir::cleanPath(QDir(FDir.path()).filePath(QStringLiteral("prog/") + aName));
}

QStringList TWindowTest::ProtocolLines() const
{
    QStringList lines;
    TProtocolModel *model = FWindow->ProtocolModel();
    // While a process runs the list shows new lines once per frame.
    model->Flush();
    for (int i = 0; i < model->rowCount(); ++i)
        lines << model->Line(i);
    return lines;
}

bool TWindowTest::Logged(const QString &aPart) const
{
    // Searches the list after the flush in ProtocolLines. Messages the protocol filters out are
    // found through Messages() only.
    for (const QString &line : ProtocolLines())
        if (line.contains(aPart))
            return true;
    return false;
}

bool TWindowTest::WaitState(int iState)
{
    return TestSupport::WaitFor([&] { return FWindow->Runner()->ProcessState() == iState; });
}

TTestNode *TWindowTest::Node(const QString &aLabel) const
{
    return FWindow->Runner()->Tree()->FindByLabel(aLabel);
}

// Reads the engine's node, while ShownImage reads the view's index, so a test can tell a state
// that is set from one that is displayed. A label without a node gives -1.
int TWindowTest::Image(const QString &aLabel) const
{
    const TTestNode *node = Node(aLabel);
    return node ? node->StateIndex() : -1;
}

int TWindowTest::ShownImage(const QString &aLabel) const
{
    const QModelIndex index = FWindow->TreeView()->IndexOf(Node(aLabel));
    return index.isValid() ? index.data(TTestTreeView::StateRole).toInt() : -1;
}

void TWindowTest::Click(const QString &aLabel, Qt::KeyboardModifiers eModifiers)
{
    TTestTreeView *view = FWindow->TreeView();
    const QModelIndex index = view->IndexOf(Node(aLabel));
    ASSERT_TRUE(index.isValid()) << aLabel.toStdString();
    // visualRect is in viewport coordinates, so the row is scrolled in and pending events are
    // handled before it is measured.
    view->scrollTo(index);
    QApplication::processEvents();
    const QRect rect = view->visualRect(index);
    ASSERT_FALSE(rect.isEmpty()) << aLabel.toStdString();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, eModifiers, rect.center());
}

void TWindowTest::PressKey(Qt::Key eKey, Qt::KeyboardModifiers eModifiers)
{
    QApplication::setActiveWindow(FWindow.get());
    // Keys go where a keyboard would send them: to the focus widget, or to the window if nothing
    // has the focus.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : FWindow.get();
    QTest::keyClick(target, eKey, eModifiers);
}

bool TWindowTest::WaitPage(const QString &aEnd)
{
    // The address is compared as well because the flag may belong to an earlier page. A local file
    // appears as a plain path, so "Ui/Ready.html" matches. A page that has already finished
    // loading satisfies the wait at once.
    return TestSupport::WaitFor(
        [&] { return fbPageLoaded && FLoadedUrl.toString(QUrl::PreferLocalFile).endsWith(aEnd); },
        std::chrono::seconds(20));
}

void TWindowTest::WhenReady(std::function<bool()> aReady, std::function<void()> aAction)
{
    auto *timer = new QTimer(FWindow.get());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, aReady, aAction] {
        if (!aReady())
            return;
        // Stopped before the action, which may run an event loop of its own and would otherwise be
        // started again from there. deleteLater keeps the timer and the closure's captures alive
        // until the action has returned.
        timer->stop();
        timer->deleteLater();
        aAction();
    });
    timer->start();
}

void TWindowTest::RunScript(const QString &aScript)
{
    ASSERT_NE(FWindow->ManualPane()->ManualPage(), nullptr) << "no manual page shown";
    // The script runs asynchronously, so a test has to wait for its effect.
    FWindow->ManualPane()->ManualPage()->runJavaScript(aScript);
}

QStringList FixtureDefinition(bool bWithWait)
{
    QStringList lines = {
        QStringLiteral("Set(FileInfo;\"UI fixture\";\"2.1\")"),
        QStringLiteral("Device.Create(SystemControl;Sys)"),
        QStringLiteral("Test.Case(\"Checks\";Expanded)"),
        QStringLiteral("{"),
        QStringLiteral("Sys.Evaluate(\"Passes\";1 = 1)"),
        QStringLiteral("Sys.Evaluate(\"Fails\";1 = 2)"),
        QStringLiteral("}"),
    };
    // Placed after the failing step and before the final case, so a test can act while the process
    // is still waiting. The definition has 16 lines with this case and 11 without.
    if (bWithWait)
        lines << QStringLiteral("Test.Case(\"Waits\";Expanded)") << QStringLiteral("{")
              << QStringLiteral("Sys.Delay(\"Long wait\";600000)")
              << QStringLiteral("Sys.Evaluate(\"After wait\";1 = 1)") << QStringLiteral("}");
    lines << QStringLiteral("Test.Final(\"Finish\")") << QStringLiteral("{")
          << QStringLiteral("Sys.Evaluate(\"Final\";1 = 1)") << QStringLiteral("}");
    return lines;
}
