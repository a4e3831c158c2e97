// Intrusive doubly linked lists of the kernel: ready lists, the delayed list, event lists of
// objects and the timer list. A list is circular around an end marker whose value is the
// largest possible, and keeps a cursor for round-robin walks (next_owner), so that an item
// appended with insert_end() is the last one the cursor reaches.
#pragma once

#include <cstdint>

namespace freertos {

struct List;

struct ListItem {
    uint64_t value = 0;
    ListItem* next = nullptr;
    ListItem* prev = nullptr;
    void* owner = nullptr;
    List* container = nullptr;
};

struct List {
    unsigned long count;
    ListItem* index;
    ListItem end;
};

constexpr uint64_t kListMax = UINT64_MAX;

inline void list_init(List* l) {
    l->count = 0;
    l->end.value = kListMax;
    l->end.next = &l->end;
    l->end.prev = &l->end;
    l->end.owner = nullptr;
    l->end.container = nullptr;
    l->index = &l->end;
}

inline void list_item_init(ListItem* item, void* owner) {
    item->next = item->prev = nullptr;
    item->container = nullptr;
    item->owner = owner;
}

inline bool list_empty(const List* l) {
    return l->count == 0;
}

// Appends so that a round-robin walk reaches the item last.
inline void list_insert_end(List* l, ListItem* item) {
    ListItem* at = l->index;
    item->next = at;
    item->prev = at->prev;
    at->prev->next = item;
    at->prev = item;
    item->container = l;
    ++l->count;
}

// Inserts in ascending order of value, after the items of equal value.
inline void list_insert(List* l, ListItem* item) {
    ListItem* it;
    if (item->value == kListMax) {
        it = l->end.prev;
    } else {
        for (it = &l->end; it->next->value <= item->value; it = it->next) {
        }
    }
    item->next = it->next;
    item->next->prev = item;
    item->prev = it;
    it->next = item;
    item->container = l;
    ++l->count;
}

// Unlinks the item from its list; returns what remains in that list.
inline unsigned long list_remove(ListItem* item) {
    List* l = item->container;
    if (l == nullptr) {
        return 0;
    }
    item->next->prev = item->prev;
    item->prev->next = item->next;
    if (l->index == item) {
        l->index = item->prev;
    }
    item->container = nullptr;
    item->next = item->prev = nullptr;
    return --l->count;
}

inline void* list_head_owner(const List* l) {
    return l->end.next->owner;
}

inline uint64_t list_head_value(const List* l) {
    return l->end.next->value;
}

// Advances the cursor to the next item (skipping the end marker) and returns its owner.
inline void* list_next_owner(List* l) {
    l->index = l->index->next;
    if (l->index == &l->end) {
        l->index = l->index->next;
    }
    return l->index->owner;
}

} // namespace freertos
