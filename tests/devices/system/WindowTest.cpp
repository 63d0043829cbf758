// ExistWindow and SendKey against real windows of the X server that
// scripts/test starts (Xvfb), and without any display at all.

#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/SysKeyboard.h"

#include <QByteArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool HaveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Tests running at the same time make the server refuse a connection now
// and then.
Display *OpenDisplay()
{
    Display *display = nullptr;
    // Up to twenty tries with 20 ms between them, so a server that refuses each time costs about
    // 0.4 s of waiting before null comes back.
    for (int attempt = 0; attempt < 20 && !display; ++attempt) {
        if (attempt > 0)
            usleep(20000);
        display = XOpenDisplay(nullptr);
    }
    return display;
}

// Focus, injected keys and the window-manager role belong to the whole X
// server: test programs that run at the same time take turns.
class TDisplayTurn
{
public:
    TDisplayTurn()
    {
        // The lock is per display, so runs on different servers do not wait for each other.
        // Slashes are replaced because DISPLAY may contain a path, and the result must be a single
        // file name.
        const QByteArray name = "/tmp/tevrin-x11-tests" + qgetenv("DISPLAY").replace('/', '_') + ".lock";
        // O_CLOEXEC keeps programs started by the tests from inheriting the descriptor; an
        // inherited one would hold the lock after this object closed its own.
        fiFd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fiFd >= 0)
            ::flock(fiFd, LOCK_EX);
    }
    ~TDisplayTurn()
    {
        if (fiFd >= 0)
            ::close(fiFd);
    }
    TDisplayTurn(const TDisplayTurn &) = delete;
    TDisplayTurn &operator=(const TDisplayTurn &) = delete;

private:
    int fiFd = -1;
};

// One top-level window of the test's own connection, with the keys it got.
class TTestWindow
{
public:
    struct TKey {
        KeySym fSym;
        QByteArray fsText; // what the event types, shift state included
        bool fbPress;
        bool fbSynthetic;
    };

    TTestWindow(Display *aDisplay, const QByteArray &aTitle, bool bNetName, bool bMap)
        : fDisplay(aDisplay)
    {
        fWindow = XCreateSimpleWindow(fDisplay, DefaultRootWindow(fDisplay), 10, 10, 120, 80, 0, 0, 0);
        XSelectInput(fDisplay, fWindow, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        // Sets just one of the two title properties, so each kind of title can be looked up on its
        // own.
        if (bNetName)
            XChangeProperty(fDisplay, fWindow, XInternAtom(fDisplay, "_NET_WM_NAME", False),
                XInternAtom(fDisplay, "UTF8_STRING", False), 8, PropModeReplace,
                reinterpret_cast<const unsigned char *>(aTitle.constData()), int(aTitle.size()));
        else
            XStoreName(fDisplay, fWindow, aTitle.constData());
        if (bMap) {
            XMapWindow(fDisplay, fWindow);
            XEvent event;
            XWindowEvent(fDisplay, fWindow, StructureNotifyMask, &event);
            // Other structure events may come first. Waiting for MapNotify matters because
            // XSetInputFocus raises an error for a window that is not viewable.
            while (event.type != MapNotify)
                XWindowEvent(fDisplay, fWindow, StructureNotifyMask, &event);
        }
        XSync(fDisplay, False);
    }
    ~TTestWindow()
    {
        XDestroyWindow(fDisplay, fWindow);
        XSync(fDisplay, False);
    }

    // What a window manager sets on a minimized window.
    void MarkIconic()
    {
        // Xlib expects property data of format 32 as an array of long, also where long has 64
        // bits. The two elements are the state and the icon window, here none.
        const long state[2] = { IconicState, None };
        const Atom wmState = XInternAtom(fDisplay, "WM_STATE", False);
        XChangeProperty(fDisplay, fWindow, wmState, wmState, 32, PropModeReplace,
            reinterpret_cast<const unsigned char *>(state), 2);
        XSync(fDisplay, False);
    }
    Window Id() const { return fWindow; }
    void Focus()
    {
        XSetInputFocus(fDisplay, fWindow, RevertToParent, CurrentTime);
        XSync(fDisplay, False);
    }

    // Collects key events until aCount arrived or the wait ends.
    const std::vector<TKey> &Keys(size_t aCount)
    {
        // fKeys keeps growing over the life of the window, so aCount is a total since creation and
        // not the number of new events. The result may hold more than aCount events, or fewer once
        // three seconds have passed.
        TestSupport::WaitFor(
            [&] {
                while (XPending(fDisplay) > 0) {
                    XEvent event;
                    XNextEvent(fDisplay, &event);
                    if (event.type == KeyPress || event.type == KeyRelease) {
                        char text[8] = {};
                        // XLookupString honours the shift state and yields the typed text, whereas
                        // XLookupKeysym with index 0 gives the unshifted symbol of the key.
                        // send_event is set for events posted with XSendEvent and clear for real
                        // or injected input.
                        const int length = XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr);
                        fKeys.push_back({ XLookupKeysym(&event.xkey, 0), QByteArray(text, length),
                            event.type == KeyPress, event.xkey.send_event != 0 });
                    }
                }
                return fKeys.size() >= aCount;
            },
            std::chrono::seconds(3));
        return fKeys;
    }

private:
    Display *fDisplay;
    Window fWindow = 0;
    std::vector<TKey> fKeys;
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs an X display (scripts/test starts Xvfb)";
        // The turn is taken before connecting and given back last in TearDown, so this test's
        // windows are gone before the next program gets its turn.
        fTurn = std::make_unique<TDisplayTurn>();
        fDisplay = OpenDisplay();
        ASSERT_NE(fDisplay, nullptr);
    }
    void TearDown() override
    {
        // The windows need an open connection to destroy themselves, so they go first. TearDown
        // also runs after a skip, when fDisplay is still null.
        fWindows.clear();
        if (fDisplay)
            XCloseDisplay(fDisplay);
        fTurn.reset();
    }
    TTestWindow &Open(const QByteArray &aTitle, bool bNetName = true, bool bMap = true)
    {
        fWindows.push_back(std::make_unique<TTestWindow>(fDisplay, aTitle, bNetName, bMap));
        return *fWindows.back();
    }
    bool Run(const QStringList &aSteps)
    {
        return fStation.Load(QStringList { "Device.Create(SystemControl; Sys)", "Test.Case(\"Main\")", "{",
                                 "Sys.Process(\"Mode\"; ContinueOnFailure)" }
                   + aSteps + QStringList { "}" })
            && fStation.Run();
    }

    std::unique_ptr<TDisplayTurn> fTurn;
    Display *fDisplay = nullptr;
    std::vector<std::unique_ptr<TTestWindow>> fWindows;
    TMsgCatcher fMsgs;
    TStation fStation;
};

struct TExistRow {
    const char *fsName;
    const char *fsTitle; // as written in the line
    int fiImage;
    const char *fsErrorText;
};

// Titles match as a whole and with letter case. Blanks around an unquoted title are dropped, but
// those inside quotes count, so Padded without them misses the window. An unmapped window is found
// only if it is marked as minimized, and an empty title fails with a message of its own.
const TExistRow kExist[] = {
    { "NetWmName", "\"Meter Panel\"", siOk, "" },
    { "Unquoted", " Meter Panel ", siOk, "" },
    { "OtherLetterCase", "\"meter panel\"", siFailed, "Window \"meter panel\" not found!" },
    { "PartOfTheTitle", "\"Meter\"", siFailed, "Window \"Meter\" not found!" },
    { "BlanksInsideQuotesCount", "\"  Padded  \"", siOk, "" },
    { "BlanksMissing", "\"Padded\"", siFailed, "Window \"Padded\" not found!" },
    { "ClassicWmName", "\"Legacy Title\"", siOk, "" },
    { "Unmapped", "\"Hidden One\"", siFailed, "Window \"Hidden One\" not found!" },
    { "MinimizedCounts", "\"Iconic One\"", siOk, "" },
    { "NoTitle", "\"\"", siFailed, "No window title given!" },
};

void PrintTo(const TExistRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ExistWindowTest : public WindowTest, public ::testing::WithParamInterface<TExistRow>
{
};

TEST_P(ExistWindowTest, FindsWholeTitlesOfShownWindows)
{
    Open("Meter Panel");
    Open("  Padded  ");
    Open("Legacy Title", false);
    // This window and the next stay unmapped and differ only in title and WM_STATE property, so
    // the Unmapped and MinimizedCounts rows isolate the effect of that property.
    Open("Hidden One", true, false);
    Open("Iconic One", true, false).MarkIconic();
    const TExistRow &row = GetParam();
    ASSERT_TRUE(Run({ QStringLiteral("Sys.ExistWindow(\"Look\"; %1)").arg(row.fsTitle) }));
    EXPECT_EQ(fStation.Image("Look"), row.fiImage);
    EXPECT_EQ(fStation.ErrorText("Look"), QString::fromUtf8(row.fsErrorText));
}

INSTANTIATE_TEST_SUITE_P(Rows, ExistWindowTest, ::testing::ValuesIn(kExist),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(WindowTest, SendKeyPostsTheCharacterToTheWindowOnly)
{
    TTestWindow &target = Open("Target");
    TTestWindow &other = Open("Other");
    // With the focus elsewhere, keys that merely followed the focus would not reach the named
    // window.
    other.Focus();
    ASSERT_TRUE(Run({ "Sys.SendKey(\"Letter\"; 65; \"Target\"; Monitored)", "Sys.SendKey(\"Enter\"; 269; Target)" }));
    EXPECT_EQ(fStation.Image("Letter"), siOk);
    // Only the low byte counts: 269 is 13.
    EXPECT_EQ(fStation.Image("Enter"), siDone);
    const auto &keys = target.Keys(4);
    QByteArray typed;
    for (const auto &key : keys) {
        EXPECT_TRUE(key.fbSynthetic);
        if (key.fbPress)
            typed += key.fsText;
    }
    EXPECT_EQ(typed, "A\r");
    EXPECT_TRUE(other.Keys(1).empty());
}

TEST_F(WindowTest, SendKeyToAMissingWindowFailsOnlyWhenMonitored)
{
    // The option is written in lower case here and is still recognised. Without it a missing
    // window does not fail the step, which ends as siDone.
    ASSERT_TRUE(
        Run({ "Sys.SendKey(\"Watched\"; 65; \"Nobody\"; monitored)", "Sys.SendKey(\"Plain\"; 65; \"Nobody\")" }));
    EXPECT_EQ(fStation.Image("Watched"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Watched"), "Window \"Nobody\" not found!");
    EXPECT_EQ(fStation.Image("Plain"), siDone);
}

TEST_F(WindowTest, SendKeyWithoutTitleTypesIntoTheFocusedWindow)
{
    TTestWindow &target = Open("Focused");
    target.Focus();
    // The empty third parameter leaves out the title while still giving Monitored; $74 is
    // hexadecimal and comes out as F5.
    ASSERT_TRUE(Run({ "Sys.SendKey(\"Enter\"; 13)", "Sys.SendKey(\"F5\"; $74; ; Monitored)" }));
    EXPECT_EQ(fStation.Image("Enter"), siDone);
    EXPECT_EQ(fStation.Image("F5"), siOk);
    const auto &keys = target.Keys(4);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].fSym, KeySym(XK_Return));
    EXPECT_TRUE(keys[0].fbPress);
    EXPECT_FALSE(keys[0].fbSynthetic);
    // The key goes up again, so nothing is left held down.
    EXPECT_EQ(keys[1].fSym, KeySym(XK_Return));
    EXPECT_FALSE(keys[1].fbPress);
    EXPECT_EQ(keys[2].fSym, KeySym(XK_F5));
}

TEST_F(WindowTest, KeyboardStateFollowsInjectedModifiers)
{
    struct {
        std::uint8_t fbyKey;
        bool (*fDown)();
    } rows[]
        = { { 0x10, &TSysKeyboard::ShiftDown }, { 0x11, &TSysKeyboard::CtrlDown }, { 0x12, &TSysKeyboard::AltDown } };
    // Modifier state belongs to the whole server, so each key is checked as up, pressed, checked
    // as down and released again before the next row starts.
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.fbyKey));
        EXPECT_FALSE(row.fDown());
        ASSERT_TRUE(TSysKeyboard::Key(row.fbyKey, true));
        EXPECT_TRUE(row.fDown());
        ASSERT_TRUE(TSysKeyboard::Key(row.fbyKey, false));
        EXPECT_FALSE(row.fDown());
    }
    TTestWindow &target = Open("Typing");
    target.Focus();
    ASSERT_TRUE(TSysKeyboard::Key(QChar(u'q'), true));
    ASSERT_TRUE(TSysKeyboard::Key(QChar(u'q'), false));
    const auto &keys = target.Keys(2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].fsText, "q");
    EXPECT_TRUE(keys[0].fbPress);
    EXPECT_FALSE(keys[1].fbPress);
    QString error;
    EXPECT_FALSE(TSysKeyboard::Key(std::uint8_t(0x07), true, &error));
    EXPECT_EQ(error, "Virtual key 0x7 has no key on this system!");
}

// --- window modes of started programs ------------------------------------------------------

// Stands in for a window manager on a connection of its own: maps what asks
// to be mapped and records the requests programs send it.
class TFakeWindowManager
{
public:
    TFakeWindowManager()
        : fDisplay(OpenDisplay())
    {
        // SubstructureRedirectMask turns map requests of other clients into MapRequest events. The
        // server grants it to one client per root window at a time, so tests using this class rely
        // on the display turn.
        XSelectInput(fDisplay, DefaultRootWindow(fDisplay), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(fDisplay, False);
        fTimer.setInterval(5);
        // Pump is driven by the Qt event loop, so requests wait until that loop runs; code that
        // blocks in Xlib on the same thread gets no answer from here.
        QObject::connect(&fTimer, &QTimer::timeout, [this] { Pump(); });
        fTimer.start();
    }
    ~TFakeWindowManager() { XCloseDisplay(fDisplay); }

    std::vector<Window> fIconified;
    std::vector<Window> fActivated;

private:
    void Pump()
    {
        const Atom changeState = XInternAtom(fDisplay, "WM_CHANGE_STATE", False);
        const Atom activeWindow = XInternAtom(fDisplay, "_NET_ACTIVE_WINDOW", False);
        while (XPending(fDisplay) > 0) {
            XEvent event;
            XNextEvent(fDisplay, &event);
            // With redirection on, a window stays unmapped until this class maps it on the
            // program's behalf. A WM_CHANGE_STATE message carrying IconicState is a request to be
            // minimized.
            if (event.type == MapRequest)
                XMapWindow(fDisplay, event.xmaprequest.window);
            else if (event.type == ClientMessage && event.xclient.message_type == changeState
                && event.xclient.data.l[0] == IconicState)
                fIconified.push_back(event.xclient.window);
            else if (event.type == ClientMessage && event.xclient.message_type == activeWindow)
                fActivated.push_back(event.xclient.window);
        }
        XFlush(fDisplay);
    }

    Display *fDisplay;
    QTimer fTimer;
};

struct TModeRow {
    const char *fsName;
    const char *fsOptions;
    size_t fiIconified;
    bool fbFocusReturns;
};

// Minimized expects one request to iconify and the focus back at the station; NotActivated expects
// just the focus back; Normal expects neither.
const TModeRow kModes[] = {
    { "Minimized", "Minimized", 1, true },
    { "NotActivated", "NotActivated", 0, true },
    { "Normal", "Normal", 0, false },
};

void PrintTo(const TModeRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class WindowModeTest : public WindowTest, public ::testing::WithParamInterface<TModeRow>
{
};

TEST_P(WindowModeTest, FirstWindowOfTheProgramGetsTheMode)
{
    const TModeRow &row = GetParam();
    TTestWindow &station = Open("Station");
    station.Focus();
    // Must come after Open: with redirection already active, Open would block in XWindowEvent
    // waiting for MapNotify, and Pump could not run to map the window.
    TFakeWindowManager wm;
    ASSERT_TRUE(Run({ QStringLiteral("Sys.Execute(\"Tool\"; %1; \"Tool Window\" 1500; %2; 10)")
                          .arg(XWINDOW_CLIENT, row.fsOptions) }));
    EXPECT_EQ(fStation.Image("Tool"), siOk);
    EXPECT_EQ(wm.fIconified.size(), row.fiIconified);
    const bool returned = std::count(wm.fActivated.begin(), wm.fActivated.end(), station.Id()) == 1;
    EXPECT_EQ(returned, row.fbFocusReturns);
    // A recorded request alone is not enough: the server must also report the station window as
    // the focused one.
    if (row.fbFocusReturns) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(fDisplay, &focus, &revert);
        EXPECT_EQ(focus, station.Id());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowModeTest, ::testing::ValuesIn(kModes),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- without a display ----------------------------------------------------------------------

struct TNoDisplayRow {
    const char *fsName;
    const char *fsDisplay; // null: unset
    const char *fsWayland; // null: unset
    const char *fsError;
};

// The message depends on which variables are set: with DISPLAY missing, WAYLAND_DISPLAY decides
// between two texts, and a DISPLAY that is set but cannot be opened is quoted in the third.
const TNoDisplayRow kNoDisplay[] = {
    { "Unset", nullptr, nullptr, "No X display: DISPLAY is not set!" },
    { "WaylandOnly", nullptr, "wayland-0",
        "No X display: this Wayland session offers no XWayland (DISPLAY is not set)!" },
    { "Unreachable", ":987", nullptr, "Cannot open X display \":987\"!" },
};

void PrintTo(const TNoDisplayRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// Not based on WindowTest, which would skip these tests on a machine without a display. The
// environment is process-wide, so it is saved in SetUp and restored in TearDown for the tests that
// follow.
class NoDisplayTest : public ::testing::TestWithParam<TNoDisplayRow>
{
protected:
    void SetUp() override
    {
        fsDisplay = qgetenv("DISPLAY");
        fsWayland = qgetenv("WAYLAND_DISPLAY");
        Set("DISPLAY", GetParam().fsDisplay);
        Set("WAYLAND_DISPLAY", GetParam().fsWayland);
    }
    void TearDown() override
    {
        // qgetenv gives an empty array for a variable that was unset, so an empty value is
        // restored by unsetting it.
        Set("DISPLAY", fsDisplay.isEmpty() ? nullptr : fsDisplay.constData());
        Set("WAYLAND_DISPLAY", fsWayland.isEmpty() ? nullptr : fsWayland.constData());
    }
    static void Set(const char *aName, const char *aValue)
    {
        if (aValue)
            qputenv(aName, aValue);
        else
            qunsetenv(aName);
    }
    QByteArray fsDisplay;
    QByteArray fsWayland;
    TMsgCatcher fMsgs;
    TStation fStation;
};

TEST_P(NoDisplayTest, WindowStepsFailWithTheReason)
{
    // The step labelled Window has no Monitored option and still fails: a missing display is an
    // error either way, unlike a missing window, which SendKey tolerates when not monitored.
    ASSERT_TRUE(fStation.Load(
        { "Device.Create(SystemControl; Sys)", "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)",
            "Sys.ExistWindow(\"Exist\"; \"Panel\")", "Sys.SendKey(\"System\"; 13)",
            "Sys.SendKey(\"Window\"; 65; \"Panel\")", "Sys.SendKey(\"Watched\"; 65; \"Panel\"; Monitored)", "}" }));
    ASSERT_TRUE(fStation.Run());
    const QString error = QString::fromUtf8(GetParam().fsError);
    for (const char *label : { "Exist", "System", "Window", "Watched" }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(fStation.Image(label), siFailed);
        EXPECT_EQ(fStation.ErrorText(label), error);
    }
    EXPECT_TRUE(fMsgs.Has(eError, error));
}

INSTANTIATE_TEST_SUITE_P(Rows, NoDisplayTest, ::testing::ValuesIn(kNoDisplay),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

} // namespace
