/*
 * Collects each posted message as a tuple in a vector, which a test compares with the expected
 * sequence or clears between blocks.
 */
#pragma once

#include "devices/audio/WaveCapture.h"

#include <cstdint>
#include <tuple>
#include <vector>

// Keeps what an analyser posts, in order.
class TRecordingWindow : public TAudioMsgWindow
{
public:
    using TPost = std::tuple<std::uint32_t, std::uint32_t, std::int32_t>;
    void Post(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue) override
    {
        fPosts.emplace_back(iMsg, iSource, iValue);
    }
    std::vector<TPost> fPosts;
};
