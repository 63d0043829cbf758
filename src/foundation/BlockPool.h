#pragma once

// Blocks of one size carved from larger slabs, for the objects a definition
// makes by the hundred thousand (tree nodes, jobs, commands). malloc puts a
// header before every block and rounds it up to 16 bytes, which for objects
// of 32 to 128 bytes is an eighth to a half again; here a block costs its
// size rounded up to 8.
//
// Blocks of up to MaxBlockSize bytes come from the pool, larger ones from
// the global allocator. Thread-safe. When the last block of a size is freed
// (a definition closed), that size's slabs go back to malloc, all but the
// first. Under AddressSanitizer the pool steps aside, so the sanitizer sees
// every object on its own.

#include <cstddef>

namespace BlockPool {

inline constexpr std::size_t MaxBlockSize = 256;

// Memory for one object of iSize bytes, aligned for any type of that size
// (8 bytes, 16 when the size is a multiple of 16). Raises std::bad_alloc.
void *Allocate(std::size_t iSize);
// Gives back a block Allocate made for the same size.
void Free(void *aBlock, std::size_t iSize) noexcept;

// False when blocks go straight to the global allocator (sanitizer builds).
bool Enabled();
// Blocks of iSize bytes handed out and not yet freed.
std::size_t LiveBlocks(std::size_t iSize);
// Bytes of slabs the pool holds for blocks of iSize.
std::size_t SlabBytes(std::size_t iSize);
// Bytes of all slabs not handed out: malloc counts them as in use, but they
// wait for the next objects of their size.
std::size_t IdleBytes();

} // namespace BlockPool

// A base that gives a class, and every class derived from it, pooled new and
// delete. A class deleted through a base needs a virtual destructor, as it
// would anyway: the size freed is then the object's own.
class TPooled
{
public:
    static void *operator new(std::size_t iSize) { return BlockPool::Allocate(iSize); }
    static void operator delete(void *aBlock, std::size_t iSize) noexcept { BlockPool::Free(aBlock, iSize); }
};
