#pragma once

// Checks that something the definition asks for is refused with its exact
// error: an EMsg with its id, or (id 0) a plain Exception. For test programs
// that link foundation.

#include "foundation/Msg.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace TestSupport {

inline void ExpectRaises(const std::function<void()> &aDo, const QString &sMessage, std::uint32_t iId)
{
    try {
        aDo();
        ADD_FAILURE() << "accepted";
    } catch (const EMsg &e) {
        EXPECT_EQ(e.Text(), sMessage);
        EXPECT_EQ(e.Id().Code(), iId);
    } catch (const Exception &e) {
        EXPECT_EQ(iId, 0u);
        EXPECT_EQ(e.Message(), sMessage);
    }
}

} // namespace TestSupport
