/*
 * Checks the path of a message from the static TMsg calls through the TMsgClass singleton to a
 * handler, and the exception type EMsg. A message may be dropped on the way by the sink's Level,
 * by the mask of shown levels or because no handler is installed; otherwise its level is packed
 * into the top byte of the id. The fixture starts each test with a fresh sink, because handler,
 * level and mask belong to shared state. The EMsg tests build exceptions directly and need no
 * sink.
 */
#include "foundation/Msg.h"

#include "TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The sender is kept only to compare its address and is not dereferenced.
struct TCaught {
    TMsgId fId;
    QString fsText;
    void *fSender;
};

// Installs a handler on a fresh sink and collects what reaches it.
class MsgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A sink left over from elsewhere could still carry a handler or a level, so it is
        // released before Instance() makes a new one.
        TMsgClass::ReleaseSingleton();
        TMsgClass::Instance()->OnNewMsg = [this](void *aSender, TMsgId aId, const QString &aText) {
            fCaught.push_back({ aId, aText, aSender });
        };
    }
    // The handler captures this fixture, so the sink has to go before the fixture does.
    void TearDown() override { TMsgClass::ReleaseSingleton(); }

    std::vector<TCaught> fCaught;
};

TEST_F(MsgTest, EachLevelIsPackedIntoTheTypeByte)
{
    TMsg::Debug("d");
    TMsg::Trace("t");
    TMsg::Info("i");
    TMsg::Hint("h");
    TMsg::Warning("w");
    TMsg::Error("e");
    TMsg::Fatal("f");
    ASSERT_EQ(fCaught.size(), 7u);
    const char *texts[] = { "d", "t", "i", "h", "w", "e", "f" };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(texts[i]);
        // The levels are numbered without gaps from debug, 1, to fatal, 7, in the order of the
        // calls above.
        EXPECT_EQ(fCaught[i].fId.TypeNo(), i + 1);
        EXPECT_EQ(fCaught[i].fsText, QString::fromLatin1(texts[i]));
        EXPECT_EQ(fCaught[i].fSender, TMsgClass::Instance());
    }
}

TEST_F(MsgTest, FormattedFormsFormatBeforeDelivery)
{
    TMsg::Info("Loaded %s with %d lines", { QStringLiteral("a.tvd"), 12 });
    ASSERT_EQ(fCaught.size(), 1u);
    EXPECT_EQ(fCaught[0].fsText, QStringLiteral("Loaded a.tvd with 12 lines"));
}

TEST_F(MsgTest, LevelFiltersBelowIt)
{
    // The threshold itself still passes: a warning arrives, and only levels with a smaller number
    // are dropped.
    TMsgClass::Instance()->Level = eWarning;
    TMsg::Info("dropped");
    TMsg::Warning("kept");
    ASSERT_EQ(fCaught.size(), 1u);
    EXPECT_EQ(fCaught[0].fsText, QStringLiteral("kept"));
}

TEST_F(MsgTest, ByteComposedFormsBypassTheLevelAndKeepTheirBytes)
{
    TMsgClass::Instance()->Level = eFatal;
    TMsg::Error("reading", 0x31, 0x02, 0x14);
    ASSERT_EQ(fCaught.size(), 1u);
    // The type byte 06 for an error stands on top, followed by the three given bytes 31, 02 and
    // 14. The message arrives although an error lies below the fatal threshold.
    EXPECT_EQ(fCaught[0].fId.Value, 0x06310214u);
}

TEST_F(MsgTest, MsgNoticeReplacesTheHandlerAndStoresIdAndText)
{
    TMsgId seen;
    QString seenText;
    TMsgClass *sink = TMsgClass::Instance();
    // This handler receives no id or text and has to fetch both from the sink. While it is set,
    // OnNewMsg is not called.
    sink->OnMsgNotice = [&](void *aSender) {
        EXPECT_EQ(aSender, nullptr);
        seen = sink->Id();
        seenText = sink->Text();
    };
    TMsg::Warning("careful", TMsgId::FromValue(0x0A1234));
    EXPECT_TRUE(fCaught.empty());
    // The warning level 05 is put above the given id 0A1234.
    EXPECT_EQ(seen.Value, 0x050A1234u);
    EXPECT_EQ(seenText, QStringLiteral("careful"));
    // The last id and text stay in the sink after delivery until they are cleared.
    sink->Clear();
    EXPECT_EQ(sink->Id().Value, 0u);
    EXPECT_TRUE(sink->Text().isEmpty());
}

TEST_F(MsgTest, StreamDumpIsUpperCaseHexInQuotes)
{
    TMsg::Debug("Received", QByteArray("\x02\xAB\x0f", 3));
    ASSERT_EQ(fCaught.size(), 1u);
    EXPECT_EQ(fCaught[0].fsText, QStringLiteral("Received \"02 AB 0F\""));
    EXPECT_EQ(fCaught[0].fId.TypeNo(), eDebug);
}

TEST_F(MsgTest, EventNamesTheSenderAddress)
{
    int dummy = 0;
    const QByteArray data("AB");
    // The bytes are optional: with them a quoted hex dump follows the text, without them the text
    // stands alone after the address.
    TMsg::Event(&dummy, eTrace, "sent", &data);
    TMsg::Event(&dummy, eInfo, "plain");
    ASSERT_EQ(fCaught.size(), 2u);
    // The address is padded to 16 hex digits whatever the pointer size, so the value is widened to
    // the type that the format expects.
    const QString address
        = QString::asprintf("[%016llX]", static_cast<unsigned long long>(reinterpret_cast<quintptr>(&dummy)));
    EXPECT_EQ(fCaught[0].fsText, address + QStringLiteral(" sent \"41 42\""));
    EXPECT_EQ(fCaught[1].fsText, address + QStringLiteral(" plain"));
    EXPECT_EQ(fCaught[0].fId.TypeNo(), eTrace);
}

TEST_F(MsgTest, MessagesWithoutHandlerAreDropped)
{
    TMsgClass::ReleaseSingleton();
    TMsg::Error("nobody listens"); // makes a fresh sink without a handler
    EXPECT_TRUE(fCaught.empty());
}

// A hidden level's text is never made: a format that would raise when
// formatted passes silently, and a shown level still formats and arrives.
TEST_F(MsgTest, LevelsTheFrontEndHidesAreNeitherFormattedNorDelivered)
{
    // The mask has one bit for each level, at the position of its number; here only the trace bit
    // is cleared.
    TMsgClass::SetShownLevels(TMsgClass::AllLevels & ~(1u << eTrace));
    EXPECT_FALSE(TMsg::Shows(eTrace));
    EXPECT_TRUE(TMsg::Shows(eInfo));
    // The same bad argument is passed once as a bare braced list and once as TFormatArgs, so that
    // both ways of calling are covered.
    EXPECT_NO_THROW(TMsg::Trace(QStringLiteral("%d"), { QStringLiteral("not a number") }));
    EXPECT_NO_THROW(TMsg::Trace(QStringLiteral("%d"), TFormatArgs { QStringLiteral("not a number") }));
    TMsg::Info(QStringLiteral("%d lines"), { 3 });
    ASSERT_EQ(fCaught.size(), 1u);
    EXPECT_EQ(fCaught[0].fsText, QStringLiteral("3 lines"));
    // The level info is shown, so its text is formatted and the same mistake does raise.
    EXPECT_THROW(TMsg::Info(QStringLiteral("%d"), { QStringLiteral("not a number") }), EConvertError);

    TMsgClass::ReleaseSingleton(); // a fresh sink shows every level again
    EXPECT_FALSE(TMsg::Shows(eTrace)); // but has no handler yet
    TMsgClass::Instance()->OnNewMsg = [this](void *aSender, TMsgId aId, const QString &aText) {
        fCaught.push_back({ aId, aText, aSender });
    };
    EXPECT_TRUE(TMsg::Shows(eTrace));
    // Shows() also respects the sink's own threshold: trace lies below info, although the mask and
    // the handler would let it through.
    TMsgClass::Instance()->Level = eInfo;
    EXPECT_FALSE(TMsg::Shows(eTrace));
}

TEST_F(MsgTest, WorkerThreadMessagesArriveOnTheMainThread)
{
    QThread *deliveredOn = nullptr;
    TMsgClass::Instance()->OnNewMsg = [&](void *, TMsgId, const QString &) { deliveredOn = QThread::currentThread(); };
    std::unique_ptr<QThread> worker(QThread::create([] { TMsg::Info("from worker"); }));
    worker->start();
    // Waiting for the thread does not run the main thread's events, so the message is still queued
    // at the next check and arrives during WaitFor.
    worker->wait();
    EXPECT_EQ(deliveredOn, nullptr); // not on the worker itself
    ASSERT_TRUE(TestSupport::WaitFor([&] { return deliveredOn != nullptr; }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

struct TEMsgRow {
    const char *name;
    EMsg error;
    std::uint32_t id;
    int value;
    const char *text;
    const char *message;
};

TEST(EMsgTest, ConstructorsBuildIdValueTextAndMessage)
{
    // The parameter fills the lowest byte of the id: 100500 with 0x14 gives 100514. It is held
    // within 0 to 255, so 300 becomes FF and -1 becomes 00, and it cannot spill into the next
    // byte. With a text, Message() appends a CR LF and the line "ID: code:value"; without one it
    // is just code and value.
    const std::vector<TEMsgRow> rows = {
        { "bare", EMsg(0x07010A, 9), 0x07010A, 9, "", "07010A:9" },
        { "bare_with_param", EMsg(0x100500, 0x14, 3), 0x100514, 3, "", "100514:3" },
        { "text", EMsg("Undefined", 0x0A130B, 0), 0x0A130B, 0, "Undefined", "Undefined\r\nID: 0A130B:0" },
        { "text_param", EMsg("Ch", 0x400100, 2, 5), 0x400102, 5, "Ch", "Ch\r\nID: 400102:5" },
        { "param_capped", EMsg("Big", 0x010000, 300, 0), 0x0100FF, 0, "Big", "Big\r\nID: 0100FF:0" },
        { "param_negative", EMsg("Neg", 0x010000, -1, 0), 0x010000, 0, "Neg", "Neg\r\nID: 010000:0" },
        { "args", EMsg("Undefined variable \"%s\"!", { QStringLiteral("X") }, 0x0A130B, 0), 0x0A130B, 0,
            "Undefined variable \"X\"!", "Undefined variable \"X\"!\r\nID: 0A130B:0" },
        { "args_param", EMsg("Value %d", { 42 }, 0x100500, 0x14, 7), 0x100514, 7, "Value 42",
            "Value 42\r\nID: 100514:7" },
    };
    for (const TEMsgRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.error.Id().Code(), row.id);
        // An exception has no level of its own, so its type byte stays 0.
        EXPECT_EQ(row.error.Id().TypeNo(), 0);
        EXPECT_EQ(row.error.Value(), row.value);
        EXPECT_EQ(row.error.Text(), QString::fromUtf8(row.text));
        EXPECT_EQ(row.error.Message(), QString::fromUtf8(row.message));
        EXPECT_STREQ(row.error.what(), row.message);
    }
}

TEST(EMsgTest, MsgNoKeepsSixUpperCaseDigits)
{
    // The code is hex with leading zeros kept, while the value after the colon is signed decimal.
    EXPECT_EQ(EMsg(0x030300, 0).MsgNo(), QStringLiteral("030300:0"));
    EXPECT_EQ(EMsg(0x0A2100, 5).MsgNo(), QStringLiteral("0A2100:5"));
    EXPECT_EQ(EMsg(0xABCDEF, -3).MsgNo(), QStringLiteral("ABCDEF:-3"));
}

TEST(EMsgTest, IsCaughtAsPlainExceptionAndStdException)
{
    // Handlers that know only the base classes must still see the complete text with its id line.
    try {
        throw EMsg("boom", 0x110000, 0);
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "boom\r\nID: 110000:0");
    }
    try {
        throw EMsg(0x110000, 1);
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("110000:1"));
    }
}

} // namespace
