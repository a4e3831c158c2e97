#include "tovu/core/thread_list.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/memmgr.h"

#include <FreeRTOS.h>
#include <task.h>

#include <stdlib.h>
#include <string.h>

#include <tovu_hal_cortex.h>

namespace {

// An item with the copies its text fields point at: a kept list stays readable after its tasks
// and thread objects are gone.
struct ItemStorage {
    TovuThreadListItem item; // first: the public item's address is the storage's
    char name[configMAX_TASK_NAME_LEN];
    char* app_id;         // heap copy
    uint32_t task_number; // the kernel's number of the task, unique per created task
    uint32_t refresh;     // the enumeration that last saw the task
};

struct SearchEntry {
    uintptr_t task;
    ItemStorage* item;
};

ItemStorage* storage_of(TovuThreadListItem* item) {
    return reinterpret_cast<ItemStorage*>(item);
}

void* grow(void* array, size_t* capacity, size_t element_size) {
    size_t wanted = *capacity != 0U ? *capacity * 2U : 16U;
    void* bigger = realloc(array, wanted * element_size);
    *capacity = wanted;
    return bigger;
}

} // namespace

struct TovuThreadList {
    TovuThreadListItem** items; /**< in order of first appearance */
    size_t size;
    size_t capacity;
    SearchEntry* search; /**< by task id, as many as items */
    size_t search_capacity;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    uint32_t refresh;
};

namespace {

// The first search entry whose task is not below `task`.
size_t search_lower_bound(const TovuThreadList* list, uintptr_t task) {
    size_t low = 0;
    size_t high = list->size;
    while (low < high) {
        size_t middle = low + (high - low) / 2U;
        if (list->search[middle].task < task) {
            low = middle + 1U;
        } else {
            high = middle;
        }
    }
    return low;
}

void item_free(TovuThreadListItem* item) {
    free(storage_of(item)->app_id);
    free(storage_of(item));
}

// Removes the item at `index` from the array (the later ones move up) and from the search.
void remove_at(TovuThreadList* list, size_t index) {
    TovuThreadListItem* item = list->items[index];
    uintptr_t task = reinterpret_cast<uintptr_t>(item->thread);
    size_t at = search_lower_bound(list, task);
    tovu_assert(at < list->size && list->search[at].task == task);
    memmove(&list->search[at], &list->search[at + 1U],
            (list->size - at - 1U) * sizeof(SearchEntry));
    memmove(&list->items[index], &list->items[index + 1U],
            (list->size - index - 1U) * sizeof(TovuThreadListItem*));
    list->size--;
    item_free(item);
}

size_t index_of(const TovuThreadList* list, const TovuThreadListItem* item) {
    size_t i = 0;
    while (list->items[i] != item) {
        ++i;
    }
    return i;
}

float share(uint32_t part, uint32_t whole) {
    return whole != 0U ? (float)part / (float)whole : 0.0f;
}

void set_app_id(ItemStorage* storage, const char* app_id) {
    if (storage->app_id == nullptr || strcmp(storage->app_id, app_id) != 0) {
        free(storage->app_id);
        storage->app_id = strdup(app_id);
    }
    storage->item.app_id = storage->app_id;
}

} // namespace

TovuThreadList* tovu_thread_list_alloc(void) {
    TovuThreadList* list = (TovuThreadList*)malloc(sizeof(TovuThreadList));
    memset(list, 0, sizeof(TovuThreadList));
    return list;
}

void tovu_thread_list_free(TovuThreadList* list) {
    tovu_check(list);
    for (size_t i = 0; i < list->size; ++i) {
        item_free(list->items[i]);
    }
    free(list->items);
    free(list->search);
    free(list);
}

size_t tovu_thread_list_size(TovuThreadList* list) {
    tovu_check(list);
    return list->size;
}

TovuThreadListItem* tovu_thread_list_get_at(TovuThreadList* list, size_t index) {
    tovu_check(list);
    tovu_check(index < list->size);
    return list->items[index];
}

TovuThreadListItem* tovu_thread_list_get_or_insert(TovuThreadList* list, TovuThread* thread) {
    tovu_check(list);
    uintptr_t task = reinterpret_cast<uintptr_t>(thread);
    size_t at = search_lower_bound(list, task);
    if (at < list->size && list->search[at].task == task) {
        return &list->search[at].item->item;
    }
    if (list->size == list->capacity) {
        list->items = (TovuThreadListItem**)grow(list->items, &list->capacity,
                                                 sizeof(TovuThreadListItem*));
    }
    if (list->size == list->search_capacity) {
        list->search = (SearchEntry*)grow(list->search, &list->search_capacity,
                                          sizeof(SearchEntry));
    }
    ItemStorage* storage = (ItemStorage*)malloc(sizeof(ItemStorage));
    memset(storage, 0, sizeof(ItemStorage));
    storage->item.thread = thread;
    memmove(&list->search[at + 1U], &list->search[at], (list->size - at) * sizeof(SearchEntry));
    list->search[at] = SearchEntry{task, storage};
    list->items[list->size] = &storage->item;
    list->size++;
    return &storage->item;
}

void tovu_thread_list_process(TovuThreadList* list, uint32_t runtime, uint32_t tick) {
    tovu_check(list);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = tovu_hal_interrupt_get_time_in_isr_total();
    uint32_t period = list->runtime_current - list->runtime_previous;

    size_t i = 0;
    while (i < list->size) {
        TovuThreadListItem* item = list->items[i];
        if (item->tick != tick) {
            remove_at(list, i); // the next item has moved into place i
            continue;
        }
        uint32_t ran = item->counter_current - item->counter_previous;
        if (ran == 0U || item->counter_previous == 0U || item->counter_current == 0U) {
            item->cpu = 0.0f;
        } else {
            item->cpu = share(ran, period) * 100.0f;
            if (item->cpu > 200.0f) {
                item->cpu = 0.0f; // counters of another task that took this one's id
            }
        }
        ++i;
    }
}

float tovu_thread_list_get_isr_time(TovuThreadList* list) {
    tovu_check(list);
    return share(list->isr_current - list->isr_previous,
                 list->runtime_current - list->runtime_previous);
}

bool tovu_thread_enumerate(TovuThreadList* list) {
    tovu_check(list);
    tovu_check(!tovu_kernel_is_irq_or_masked());

    vTaskSuspendAll();
    uint32_t tick = xTaskGetTickCount();
    uint32_t refresh = ++list->refresh;
    UBaseType_t count = uxTaskGetNumberOfTasks();
    TaskStatus_t* status = (TaskStatus_t*)malloc(count * sizeof(TaskStatus_t));
    configRUN_TIME_COUNTER_TYPE runtime = 0;
    count = uxTaskGetSystemState(status, count, &runtime);

    for (UBaseType_t n = 0; n < count; ++n) {
        const TaskStatus_t* s = &status[n];
        TovuThreadListItem* item = tovu_thread_list_get_or_insert(list, (TovuThread*)s->xHandle);
        ItemStorage* storage = storage_of(item);
        if (storage->refresh != 0U && storage->task_number != (uint32_t)s->xTaskNumber) {
            // A new task in the control block of one that ended since the last refresh (a
            // thread object freed and allocated again): it is not the same task, so neither its
            // place in the list nor its counters carry over.
            remove_at(list, index_of(list, item));
            item = tovu_thread_list_get_or_insert(list, (TovuThread*)s->xHandle);
            storage = storage_of(item);
        }
        storage->task_number = (uint32_t)s->xTaskNumber;
        set_app_id(storage, tovu_thread_get_appid((TovuThreadId)s->xHandle));
        strncpy(storage->name, s->pcTaskName != nullptr ? s->pcTaskName : "",
                sizeof(storage->name) - 1U);
        item->name = storage->name;
        item->priority = (TovuThreadPriority)s->uxCurrentPriority;
        item->stack_address = (uint32_t)(uintptr_t)s->pxStackBase;
        size_t traced = memmgr_heap_get_thread_memory((TovuThreadId)s->xHandle);
        item->heap = traced != (size_t)0xFFFFFFFFU ? traced : 0U;
        item->stack_size =
            (uint32_t)((uintptr_t)s->pxEndOfStack - (uintptr_t)s->pxStackBase) + 4U;
        item->stack_min_free = (uint32_t)(s->usStackHighWaterMark * sizeof(StackType_t));
        item->state = tovu_thread_state_name((uint32_t)s->eCurrentState);
        item->counter_previous = item->counter_current;
        item->counter_current = (uint32_t)s->ulRunTimeCounter;
        item->tick = tick;
        storage->refresh = refresh;
    }
    free(status);

    // Items are matched to tasks by tick in the processing; two refreshes within one tick would
    // keep a task that vanished in between, so those are dropped here by refresh.
    for (size_t i = 0; i < list->size;) {
        if (storage_of(list->items[i])->refresh != refresh) {
            remove_at(list, i);
        } else {
            ++i;
        }
    }
    tovu_thread_list_process(list, (uint32_t)runtime, tick);
    (void)xTaskResumeAll();
    return true;
}
