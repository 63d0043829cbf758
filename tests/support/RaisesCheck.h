#pragma once

// Checks that a call is refused with its exact error, and says what came
// instead: EXPECT_TRUE(TestSupport::RaisesMsg([&] { ... }, 0x030214, text)).
// RaisesMsg expects an EMsg with its id, and where given its value, and its
// text (a null text is not compared); with id 0 a plain Exception with that
// message, as a table of load errors mixes both. Raises expects an exception
// of the type (Exception unless named) with its whole message. For test
// programs that link foundation.

#include "foundation/Msg.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace TestSupport {

namespace RaisesDetail {

inline std::string Quoted(const QString &sText)
{
    return '"' + sText.toStdString() + '"';
}

inline ::testing::AssertionResult Plain(const std::function<void()> &aDo, const QString &sMessage)
{
    try {
        aDo();
    } catch (const EMsg &e) {
        return ::testing::AssertionFailure() << "raised " << e.MsgNo().toStdString() << ' ' << Quoted(e.Text())
                                             << ", expected the plain error " << Quoted(sMessage);
    } catch (const Exception &e) {
        if (sMessage.isNull() || e.Message() == sMessage)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "raised " << Quoted(e.Message()) << ", expected " << Quoted(sMessage);
    } catch (const std::exception &e) {
        return ::testing::AssertionFailure() << "raised " << e.what() << ", expected " << Quoted(sMessage);
    }
    return ::testing::AssertionFailure() << "accepted, expected " << Quoted(sMessage);
}

inline ::testing::AssertionResult Msg(
    const std::function<void()> &aDo, std::uint32_t iId, std::optional<int> iValue, const QString &sText)
{
    if (iId == 0)
        return Plain(aDo, sText);
    const std::string expected
        = (iValue ? QString::asprintf("%.6X:%d", unsigned(iId), *iValue) : QString::asprintf("%.6X", unsigned(iId)))
              .toStdString()
        + ' ' + Quoted(sText);
    try {
        aDo();
    } catch (const EMsg &e) {
        const bool same
            = e.Id().Code() == iId && (!iValue || e.Value() == *iValue) && (sText.isNull() || e.Text() == sText);
        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "raised " << e.MsgNo().toStdString() << ' ' << Quoted(e.Text()) << ", expected " << expected;
    } catch (const Exception &e) {
        return ::testing::AssertionFailure()
            << "raised the plain error " << Quoted(e.Message()) << ", expected " << expected;
    } catch (const std::exception &e) {
        return ::testing::AssertionFailure() << "raised " << e.what() << ", expected " << expected;
    }
    return ::testing::AssertionFailure() << "accepted, expected " << expected;
}

} // namespace RaisesDetail

// An EMsg with id iId and text sText; its value is not compared. Id 0: a
// plain Exception whose message is sText.
inline ::testing::AssertionResult RaisesMsg(const std::function<void()> &aDo, std::uint32_t iId, const QString &sText)
{
    return RaisesDetail::Msg(aDo, iId, std::nullopt, sText);
}

// An EMsg with id iId and value iValue ("%.6X:%d" of both is its MsgNo),
// and text sText unless that is null. Id 0: a plain Exception whose message
// is sText; the value is not looked at.
inline ::testing::AssertionResult RaisesMsg(
    const std::function<void()> &aDo, std::uint32_t iId, int iValue, const QString &sText = QString())
{
    return RaisesDetail::Msg(aDo, iId, iValue, sText);
}

// A TException whose Message() is sMessage (an EMsg's message ends with its
// "\r\nID: " and MsgNo).
template <class TException = Exception>
::testing::AssertionResult Raises(const std::function<void()> &aDo, const QString &sMessage)
{
    try {
        aDo();
    } catch (const TException &e) {
        if (e.Message() == sMessage)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "raised " << RaisesDetail::Quoted(e.Message()) << ", expected " << RaisesDetail::Quoted(sMessage);
    } catch (const std::exception &e) {
        return ::testing::AssertionFailure()
            << "raised another error: " << e.what() << ", expected " << RaisesDetail::Quoted(sMessage);
    }
    return ::testing::AssertionFailure() << "accepted, expected " << RaisesDetail::Quoted(sMessage);
}

} // namespace TestSupport
