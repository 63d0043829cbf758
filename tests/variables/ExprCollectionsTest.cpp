/*
 * Checks the ownership and lookup rules of a sorted, owning collection and of a non-owning one.
 * Items count their destructor calls in gFreed, so a test can tell from a number what was freed;
 * tests that read it set it to zero first. TItems supplies order and key, and Keys shows the
 * stored order.
 */
#include "variables/ExprCollections.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int gFreed = 0;

struct TItem {
    int fiKey;
    explicit TItem(int aKey)
        : fiKey(aKey)
    {
    }
    ~TItem() { ++gFreed; }
};

class TItems : public TSortedCollection<TItem, int>
{
public:
    int Compare(const int &a, const int &b) const override { return a < b ? -1 : (a > b ? 1 : 0); }
    int KeyOf(const TItem *aItem) const override { return aItem->fiKey; }
    std::vector<int> Keys() const
    {
        std::vector<int> keys;
        for (const TItem *item : Items())
            keys.push_back(item->fiKey);
        return keys;
    }
};

TEST(ExprCollections, SortedAddRefusesDuplicateKeysUnlessAllowed)
{
    gFreed = 0;
    {
        TItems items;
        for (int key : { 5, 1, 3, 9 })
            EXPECT_TRUE(items.Add(new TItem(key)));
        EXPECT_EQ(items.Keys(), (std::vector<int> { 1, 3, 5, 9 }));
        // A refused item stays with the caller, so even a local object can be offered here.
        TItem duplicate(3);
        EXPECT_FALSE(items.Add(&duplicate));
        EXPECT_EQ(items.Count(), 4);
        int index = -1;
        EXPECT_TRUE(items.Search(5, index));
        EXPECT_EQ(index, 2);
        // A failed search leaves the position where the key would go: 4 belongs before 5, at index
        // 2 of 1, 3, 5, 9.
        EXPECT_FALSE(items.Search(4, index));
        EXPECT_EQ(index, 2);
        EXPECT_FALSE(items.Search(10, index));
        EXPECT_EQ(index, 4);
        EXPECT_FALSE(items.Search(0, index));
        EXPECT_EQ(index, 0);
    }
    EXPECT_EQ(gFreed, 5); // four owned items and the refused local one
}

TEST(ExprCollections, DuplicatesSearchLeftmostAndIndexOfFindsThePointer)
{
    TItems items;
    items.Duplicates = true;
    auto *a = new TItem(2);
    auto *b = new TItem(2);
    auto *c = new TItem(2);
    items.Add(new TItem(1));
    items.Add(a);
    items.Add(b);
    items.Add(c);
    items.Add(new TItem(3));
    int index = -1;
    EXPECT_TRUE(items.Search(2, index));
    EXPECT_EQ(index, 1);
    // The order among equal keys is left open; IndexOf must tell the three apart by pointer.
    for (const TItem *item : { a, b, c }) {
        const int at = items.IndexOf(item);
        ASSERT_GE(at, 1);
        EXPECT_EQ(items.At(at), item);
    }
    TItem stranger(2);
    EXPECT_EQ(items.IndexOf(&stranger), -1);
}

TEST(ExprCollections, AddReplaceAndFreeing)
{
    gFreed = 0;
    TItems items;
    items.Add(new TItem(1));
    auto *old = new TItem(2);
    items.Add(old);
    auto *fresh = new TItem(2);
    // The displaced item is handed back undeleted, so the caller must free it.
    EXPECT_EQ(items.AddReplace(fresh), old);
    EXPECT_EQ(gFreed, 0);
    delete old;
    EXPECT_EQ(items.At(1), fresh);
    items.AtFree(0);
    // One from the delete above, one from AtFree.
    EXPECT_EQ(gFreed, 2);
    EXPECT_EQ(items.Keys(), (std::vector<int> { 2 }));

    gFreed = 0;
    TItem kept(7);
    {
        TNoOwnerCollection<TItem> borrowed;
        borrowed.Insert(&kept);
        borrowed.FreeAll();
        borrowed.Insert(&kept);
    }
    EXPECT_EQ(gFreed, 0);
}

} // namespace
