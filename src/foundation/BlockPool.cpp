#include "BlockPool.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TEVRIN_POOL_STEPS_ASIDE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVRIN_POOL_STEPS_ASIDE 1
#endif
#endif

namespace {

constexpr std::size_t cGrain = 8;
constexpr std::size_t cClasses = BlockPool::MaxBlockSize / cGrain;
// A size's first slab holds this many blocks, each further one twice as
// many as the one before, up to cMaxSlabBytes: a small definition takes
// little, a large one few slabs.
constexpr std::size_t cFirstBlocks = 32;
constexpr std::size_t cMaxSlabBytes = 64 * 1024;

struct TFreeBlock {
    TFreeBlock *Next;
};

// At the start of every slab; 16 bytes, so the blocks after it keep malloc's
// alignment.
struct alignas(16) TSlab {
    TSlab *Next;
    std::size_t Bytes;
};

struct TSizeClass {
    TFreeBlock *FreeList = nullptr;
    // Newest first; the last one is kept when the size falls idle.
    TSlab *Slabs = nullptr;
    std::size_t SlabCount = 0;
    std::size_t HeldBytes = 0;
    // The newest slab's part no block was carved from yet: its pages are
    // not touched before a block needs them.
    char *Fresh = nullptr;
    char *FreshEnd = nullptr;
    std::size_t Live = 0;
};

struct TPool {
    std::mutex Lock;
    std::array<TSizeClass, cClasses> Classes;
};

// Never destroyed: objects of static lifetime may still free their blocks
// after the program's other statics are gone.
TPool &Pool()
{
    static TPool *pool = new TPool;
    return *pool;
}

std::size_t ClassIndex(std::size_t iSize)
{
    return iSize == 0 ? 0 : (iSize - 1) / cGrain;
}

std::size_t BlockSize(std::size_t iIndex)
{
    return (iIndex + 1) * cGrain;
}

void StartCarving(TSizeClass &aClass, TSlab *aSlab)
{
    aClass.Fresh = reinterpret_cast<char *>(aSlab) + sizeof(TSlab);
    aClass.FreshEnd = reinterpret_cast<char *>(aSlab) + aSlab->Bytes;
}

void AddSlab(TSizeClass &aClass, std::size_t iBlockSize)
{
    std::size_t blocks = cFirstBlocks << std::min<std::size_t>(aClass.SlabCount, 16);
    blocks = std::min(blocks, (cMaxSlabBytes - sizeof(TSlab)) / iBlockSize);
    const std::size_t bytes = sizeof(TSlab) + blocks * iBlockSize;
    auto *slab = static_cast<TSlab *>(std::malloc(bytes));
    if (slab == nullptr)
        throw std::bad_alloc();
    slab->Next = aClass.Slabs;
    slab->Bytes = bytes;
    aClass.Slabs = slab;
    ++aClass.SlabCount;
    aClass.HeldBytes += bytes;
    StartCarving(aClass, slab);
}

// Every block of the size is free: all slabs but the first go back.
void Trim(TSizeClass &aClass)
{
    TSlab *slab = aClass.Slabs;
    while (slab != nullptr && slab->Next != nullptr) {
        TSlab *next = slab->Next;
        std::free(slab);
        slab = next;
    }
    aClass.Slabs = slab;
    aClass.FreeList = nullptr;
    aClass.SlabCount = slab != nullptr ? 1 : 0;
    aClass.HeldBytes = slab != nullptr ? slab->Bytes : 0;
    if (slab != nullptr)
        StartCarving(aClass, slab);
}

} // namespace

namespace BlockPool {

namespace {

// A copy of what the pool keeps for blocks of iSize, taken under the lock;
// all zero for sizes it does not serve.
TSizeClass CountsOf(std::size_t iSize)
{
    if (!Enabled() || iSize > MaxBlockSize)
        return {};
    TPool &pool = Pool();
    const std::lock_guard lock(pool.Lock);
    return pool.Classes[ClassIndex(iSize)];
}

} // namespace

bool Enabled()
{
#ifdef TEVRIN_POOL_STEPS_ASIDE
    return false;
#else
    return true;
#endif
}

void *Allocate(std::size_t iSize)
{
    if (!Enabled() || iSize > MaxBlockSize)
        return ::operator new(iSize);
    const std::size_t index = ClassIndex(iSize);
    TPool &pool = Pool();
    const std::lock_guard lock(pool.Lock);
    TSizeClass &sizeClass = pool.Classes[index];
    void *block = nullptr;
    if (sizeClass.FreeList != nullptr) {
        block = sizeClass.FreeList;
        sizeClass.FreeList = sizeClass.FreeList->Next;
    } else {
        if (sizeClass.Fresh == sizeClass.FreshEnd)
            AddSlab(sizeClass, BlockSize(index));
        block = sizeClass.Fresh;
        sizeClass.Fresh += BlockSize(index);
    }
    ++sizeClass.Live;
    return block;
}

void Free(void *aBlock, std::size_t iSize) noexcept
{
    if (aBlock == nullptr)
        return;
    if (!Enabled() || iSize > MaxBlockSize) {
        ::operator delete(aBlock);
        return;
    }
    TPool &pool = Pool();
    const std::lock_guard lock(pool.Lock);
    TSizeClass &sizeClass = pool.Classes[ClassIndex(iSize)];
    auto *free = static_cast<TFreeBlock *>(aBlock);
    free->Next = sizeClass.FreeList;
    sizeClass.FreeList = free;
    if (--sizeClass.Live == 0)
        Trim(sizeClass);
}

std::size_t LiveBlocks(std::size_t iSize)
{
    return CountsOf(iSize).Live;
}

std::size_t SlabBytes(std::size_t iSize)
{
    return CountsOf(iSize).HeldBytes;
}

std::size_t IdleBytes()
{
    if (!Enabled())
        return 0;
    TPool &pool = Pool();
    const std::lock_guard lock(pool.Lock);
    std::size_t idle = 0;
    for (std::size_t i = 0; i < cClasses; ++i) {
        const TSizeClass &sizeClass = pool.Classes[i];
        idle += sizeClass.HeldBytes - sizeClass.SlabCount * sizeof(TSlab) - sizeClass.Live * BlockSize(i);
    }
    return idle;
}

} // namespace BlockPool
