/*
 * Keeps a linked list of named pointers under one mutex, and lets threads open a name before it is
 * published. Whoever mentions a name first, opener or creator, makes the entry; creation fills in
 * the data and sets a flag that releases the waiting openers. Holder counts keep an entry alive
 * from open to close, and destroy refuses while any remain. The init function must run before all
 * the others, which halt without a registry.
 */
#include "tovu/core/record.h"

#include "tovu/core/check.h"
#include "tovu/core/event_flag.h"
#include "tovu/core/mutex.h"

#include <stdlib.h>
#include <string.h>

#define TOVU_RECORD_FLAG_READY (0x1U)

// The data stays null until the record is published. Holders include openers that are still
// waiting for that.
typedef struct TovuRecordData {
    TovuEventFlag* flags;
    void* data;
    size_t holders_count;
} TovuRecordData;

// The dictionary from record name (its own copy) to the record's data. The registry holds a few
// dozen names, so a list searched by content is all it needs.
typedef struct TovuRecordEntry {
    struct TovuRecordEntry* next;
    char* name;
    TovuRecordData record;
} TovuRecordEntry;

typedef struct {
    TovuMutex* mutex;
    TovuRecordEntry* records;
} TovuRecord;

static TovuRecord* tovu_record = NULL;

static void lock(void) {
    tovu_check(tovu_record);
    tovu_check(tovu_mutex_acquire(tovu_record->mutex, TovuWaitForever) == TovuStatusOk);
}

static void unlock(void) {
    tovu_check(tovu_mutex_release(tovu_record->mutex) == TovuStatusOk);
}

// Callers hold the lock, as the list may change under a walk without it.
static TovuRecordEntry* find(const char* name) {
    for (TovuRecordEntry* e = tovu_record->records; e != NULL; e = e->next) {
        if (strcmp(e->name, name) == 0) {
            return e;
        }
    }
    return NULL;
}

// Under the lock.
static TovuRecordData* get_or_create(const char* name) {
    TovuRecordEntry* e = find(name);
    if (e == NULL) {
        e = (TovuRecordEntry*)malloc(sizeof(TovuRecordEntry));
        // The name is copied, so the caller's string need not outlive the call.
        e->name = strdup(name);
        e->record.flags = tovu_event_flag_alloc();
        e->record.data = NULL;
        e->record.holders_count = 0;
        e->next = tovu_record->records;
        tovu_record->records = e;
    }
    return &e->record;
}

void tovu_record_init(void) {
    tovu_record = (TovuRecord*)malloc(sizeof(TovuRecord));
    tovu_record->mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    tovu_record->records = NULL;
}

bool tovu_record_exists(const char* name) {
    tovu_check(tovu_record);
    tovu_check(name);
    lock();
    bool exists = find(name) != NULL;
    unlock();
    return exists;
}

void tovu_record_create(const char* name, void* data) {
    tovu_check(tovu_record);
    tovu_check(name);
    lock();
    TovuRecordData* record = get_or_create(name);
    // An entry made by waiting openers still has null data and passes; a second publication finds
    // the first pointer and halts.
    tovu_check(record->data == NULL);
    record->data = data;
    tovu_event_flag_set(record->flags, TOVU_RECORD_FLAG_READY);
    unlock();
}

// Frees the entry, its name and its flag but not the published data, which remains with its owner.
// An unknown name halts.
bool tovu_record_destroy(const char* name) {
    tovu_check(tovu_record);
    tovu_check(name);
    lock();
    TovuRecordEntry* previous = NULL;
    TovuRecordEntry* e = tovu_record->records;
    while (e != NULL && strcmp(e->name, name) != 0) {
        previous = e;
        e = e->next;
    }
    tovu_check(e);
    // This also protects openers still waiting, since they are counted before they wait and use
    // the flag about to be freed.
    if (e->record.holders_count != 0U) {
        unlock();
        return false;
    }
    tovu_event_flag_free(e->record.flags);
    if (previous == NULL) {
        tovu_record->records = e->next;
    } else {
        previous->next = e->next;
    }
    free(e->name);
    free(e);
    unlock();
    return true;
}

void* tovu_record_open(const char* name) {
    tovu_check(tovu_record);
    tovu_check(name);
    lock();
    TovuRecordData* record = get_or_create(name);
    // Counting before the lock is dropped keeps the entry and its flag from being destroyed during
    // the wait. An opener that arrives first takes the count from 0 to 1 on an unpublished record.
    record->holders_count++;
    TovuEventFlag* flags = record->flags;
    unlock();
    // Waiting happens outside the lock; the flag is never cleared, so later opens return at once.
    tovu_check(tovu_event_flag_wait(flags, TOVU_RECORD_FLAG_READY,
                                    TovuFlagWaitAny | TovuFlagNoClear,
                                    TovuWaitForever) == TOVU_RECORD_FLAG_READY);
    lock();
    // The lookup cannot fail here, because this opener's own count has kept the entry in the list.
    void* data = find(name)->record.data;
    unlock();
    return data;
}

void* tovu_record_try_open(const char* name) {
    tovu_check(tovu_record);
    tovu_check(name);
    lock();
    TovuRecordEntry* e = find(name);
    // An entry that only waiting openers created has null data, so it is treated like a missing
    // one.
    void* data = e != NULL ? e->record.data : NULL;
    if (data != NULL) {
        e->record.holders_count++;
    }
    unlock();
    return data;
}

void tovu_record_close(const char* name) {
    tovu_check(tovu_record);
    tovu_check(name);
    lock();
    TovuRecordEntry* e = find(name);
    tovu_check(e);
    // A close without a matching open would wrap the count and keep the record for ever.
    tovu_check(e->record.holders_count > 0U);
    e->record.holders_count--;
    unlock();
}
