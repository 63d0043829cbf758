// The headless operator's answers to message boxes that answer later.

#include "AnswerScript.h"
#include "HeadlessOperator.h"
#include "TestSupport.h"

#include "foundation/Msg.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

TEST(HeadlessDialogTest, AnswersByButtonCaptionLaterAndExactlyOnce)
{
    TMsgClass::ReleaseSingleton();
    QStringList errors;
    TMsgClass::Instance()->OnNewMsg = [&](void *, TMsgId aId, const QString &aText) {
        if (TMsgTypeId(aId.TypeNo()) == eError)
            errors << aText;
    };
    TAnswerScript script;
    script.SetLines({ "no", "Yes", "OK" });
    THeadlessOperator op(script, false);
    std::vector<EDialogAnswer> answers;
    const auto record = [&answers](EDialogAnswer eAnswer) { answers.push_back(eAnswer); };

    EXPECT_NE(op.OpenMessageDialog(QString(), QStringLiteral("Lamp on?"), { daYes, daNo }, record), 0);
    EXPECT_TRUE(answers.empty()); // never from inside the call
    ASSERT_TRUE(TestSupport::WaitFor([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], daNo);

    // "Yes" is no button of this box: it is answered as closed.
    op.OpenMessageDialog(QString(), QStringLiteral("Go on?"), { daOk, daCancel }, record);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], daCancel);
    EXPECT_EQ(errors, QStringList { "Answer \"Yes\" names no button of \"Go on?\"" });

    // Closed before its answer was handed over: Cancel, and only that.
    const int id = op.OpenMessageDialog(QStringLiteral("Kalvor"), QStringLiteral("Ready?"), { daOk }, record);
    op.CloseMessageDialog(id);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], daCancel);
    op.CloseMessageDialog(id);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_TRUE(script.Empty());
    TMsgClass::ReleaseSingleton();
}

} // namespace
