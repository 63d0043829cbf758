#pragma once

// Plain ordered lists of object pointers on which the expression parser is
// built: an owning list, a list that owns nothing, and a sorted owning list
// with binary search.

#include <QString>

#include <vector>

template <class T> class TOCollection
{
public:
    explicit TOCollection(int aCapacity = 0) { FItems.reserve(size_t(aCapacity)); }
    TOCollection(const TOCollection &) = delete;
    TOCollection &operator=(const TOCollection &) = delete;
    // Virtual dispatch does not reach derived classes here: a derived class
    // that frees differently empties the list in its own destructor.
    virtual ~TOCollection() { FreeAll(); }

    virtual void FreeItem(T *aItem) { delete aItem; }

    int Count() const { return int(FItems.size()); }
    T *At(int aIndex) const { return FItems[size_t(aIndex)]; }
    void Insert(T *aItem) { FItems.push_back(aItem); }
    void AtInsert(int aIndex, T *aItem) { FItems.insert(FItems.begin() + aIndex, aItem); }
    void AtPut(int aIndex, T *aItem) { FItems[size_t(aIndex)] = aItem; }
    // Removes without freeing.
    void AtDelete(int aIndex) { FItems.erase(FItems.begin() + aIndex); }
    void AtFree(int aIndex)
    {
        T *item = At(aIndex);
        AtDelete(aIndex);
        FreeItem(item);
    }
    void FreeAll()
    {
        std::vector<T *> items;
        items.swap(FItems);
        for (T *item : items)
            FreeItem(item);
    }
    // -1 when absent.
    int IndexOfPointer(const T *aItem) const
    {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i] == aItem)
                return int(i);
        return -1;
    }
    const std::vector<T *> &Items() const { return FItems; }

protected:
    std::vector<T *> FItems;
};

template <class T> class TNoOwnerCollection : public TOCollection<T>
{
public:
    using TOCollection<T>::TOCollection;
    ~TNoOwnerCollection() override { this->FItems.clear(); }
    void FreeItem(T *) override { }
};

// Kept in the order of Compare over KeyOf. Search is a binary search that
// answers the index of the equal item or the insertion index.
template <class T, class K> class TSortedCollection : public TOCollection<T>
{
public:
    using TOCollection<T>::TOCollection;

    bool Duplicates = false;

    virtual int Compare(const K &aKey1, const K &aKey2) const = 0;
    virtual K KeyOf(const T *aItem) const = 0;

    bool Search(const K &aKey, int &aIndex) const
    {
        int lo = 0;
        int hi = this->Count() - 1;
        bool found = false;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = Compare(KeyOf(this->At(mid)), aKey);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0) {
                    found = true;
                    if (!Duplicates)
                        lo = mid;
                }
            }
        }
        aIndex = lo;
        return found;
    }
    // False (and nothing inserted) when the key is present and duplicates
    // are not allowed; the caller still owns the item then.
    bool Add(T *aItem)
    {
        int index = 0;
        if (Search(KeyOf(aItem), index) && !Duplicates)
            return false;
        this->AtInsert(index, aItem);
        return true;
    }
    // Removes (without freeing) an item of equal key, then adds; answers the
    // removed item or nullptr.
    T *AddReplace(T *aItem)
    {
        int index = 0;
        T *old = nullptr;
        if (Search(KeyOf(aItem), index)) {
            old = this->At(index);
            this->AtDelete(index);
        }
        Add(aItem);
        return old;
    }
    int IndexOf(const T *aItem) const
    {
        int index = 0;
        if (!Search(KeyOf(aItem), index))
            return -1;
        if (Duplicates)
            while (index < this->Count() && this->At(index) != aItem)
                ++index;
        return index < this->Count() && this->At(index) == aItem ? index : -1;
    }
};
