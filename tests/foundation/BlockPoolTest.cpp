#include "foundation/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Sizes no other object of the test program uses, so the counts are ours.
constexpr std::size_t cOddSize = 41; // a block of 48
constexpr std::size_t cEvenSize = 97; // a block of 104

void Fill(void *aBlock, std::size_t iSize, unsigned char cByte)
{
    std::memset(aBlock, cByte, iSize);
}

bool Holds(const void *aBlock, std::size_t iSize, unsigned char cByte)
{
    const auto *bytes = static_cast<const unsigned char *>(aBlock);
    return std::all_of(bytes, bytes + iSize, [cByte](unsigned char b) { return b == cByte; });
}

TEST(BlockPool, BlocksDoNotOverlapAndAreAlignedForTheirSize)
{
    std::vector<std::pair<void *, std::size_t>> blocks;
    for (std::size_t size = 1; size <= BlockPool::MaxBlockSize + 40; size += 5)
        for (int i = 0; i < 40; ++i)
            blocks.emplace_back(BlockPool::Allocate(size), size);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto [block, size] = blocks[i];
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        EXPECT_EQ(address % (size % 16 == 0 ? 16 : 8), 0u) << size;
        Fill(block, size, static_cast<unsigned char>(i));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_TRUE(Holds(blocks[i].first, blocks[i].second, static_cast<unsigned char>(i))) << blocks[i].second;
    for (auto [block, size] : blocks)
        BlockPool::Free(block, size);
    BlockPool::Free(nullptr, 24);
}

TEST(BlockPool, FreedBlocksAreReusedAndIdleSizesGiveBackAllButOneSlab)
{
    if (!BlockPool::Enabled())
        GTEST_SKIP() << "the pool steps aside in sanitizer builds";
    ASSERT_EQ(BlockPool::LiveBlocks(cOddSize), 0u);
    void *first = BlockPool::Allocate(cOddSize);
    void *second = BlockPool::Allocate(cOddSize);
    EXPECT_EQ(static_cast<char *>(second) - static_cast<char *>(first), 48);
    BlockPool::Free(second, cOddSize);
    EXPECT_EQ(BlockPool::Allocate(cOddSize), second);
    const std::size_t oneSlab = BlockPool::SlabBytes(cOddSize);

    std::vector<void *> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(BlockPool::Allocate(cOddSize));
    EXPECT_EQ(BlockPool::LiveBlocks(cOddSize), 20002u);
    const std::size_t idle = BlockPool::IdleBytes();
    EXPECT_GE(BlockPool::SlabBytes(cOddSize), 20002u * 48);
    // Less than malloc takes for the same blocks (48 + its 8-byte header, and
    // rounded to 16: 64 each).
    EXPECT_LT(BlockPool::SlabBytes(cOddSize), 20002u * 52);
    for (void *block : many)
        BlockPool::Free(block, cOddSize);
    EXPECT_EQ(BlockPool::IdleBytes(), idle + 20000u * 48);
    EXPECT_GT(BlockPool::SlabBytes(cOddSize), oneSlab);
    BlockPool::Free(first, cOddSize);
    BlockPool::Free(second, cOddSize);
    EXPECT_EQ(BlockPool::LiveBlocks(cOddSize), 0u);
    EXPECT_EQ(BlockPool::SlabBytes(cOddSize), oneSlab);
    // The kept slab is carved again from its start.
    void *again = BlockPool::Allocate(cOddSize);
    EXPECT_EQ(again, first);
    BlockPool::Free(again, cOddSize);
}

TEST(BlockPool, LargerBlocksComeFromTheGlobalAllocator)
{
    const std::size_t large = BlockPool::MaxBlockSize + 1;
    void *block = BlockPool::Allocate(large);
    Fill(block, large, 0x5a);
    EXPECT_EQ(BlockPool::LiveBlocks(large), 0u);
    EXPECT_EQ(BlockPool::SlabBytes(large), 0u);
    BlockPool::Free(block, large);
}

TEST(BlockPool, ThreadsAllocatingAndFreeingTogetherKeepTheirBlocks)
{
    constexpr int cThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> failures(cThreads, 0);
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const auto mark = static_cast<unsigned char>(0x10 + t);
            std::vector<void *> mine;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 200; ++i) {
                    mine.push_back(BlockPool::Allocate(cEvenSize));
                    Fill(mine.back(), cEvenSize, mark);
                }
                // Free every other block, so frees and allocations interleave
                // with the other threads'.
                std::vector<void *> kept;
                for (std::size_t i = 0; i < mine.size(); ++i) {
                    if (i % 2 == 1) {
                        kept.push_back(mine[i]);
                        continue;
                    }
                    failures[std::size_t(t)] += Holds(mine[i], cEvenSize, mark) ? 0 : 1;
                    BlockPool::Free(mine[i], cEvenSize);
                }
                mine = std::move(kept);
            }
            for (void *block : mine) {
                failures[std::size_t(t)] += Holds(block, cEvenSize, mark) ? 0 : 1;
                BlockPool::Free(block, cEvenSize);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < cThreads; ++t)
        EXPECT_EQ(failures[std::size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(BlockPool::LiveBlocks(cEvenSize), 0u);
}

struct TBase : TPooled {
    virtual ~TBase() = default;
    char Payload[16] = {};
};

struct TDerived : TBase {
    char More[50] = {};
};

TEST(BlockPool, APooledObjectDeletedThroughItsBaseGivesBackItsOwnSize)
{
    if (!BlockPool::Enabled())
        GTEST_SKIP() << "the pool steps aside in sanitizer builds";
    const std::size_t before = BlockPool::LiveBlocks(sizeof(TDerived));
    std::unique_ptr<TBase> object = std::make_unique<TDerived>();
    EXPECT_EQ(BlockPool::LiveBlocks(sizeof(TDerived)), before + 1);
    object.reset();
    EXPECT_EQ(BlockPool::LiveBlocks(sizeof(TDerived)), before);
}

} // namespace
