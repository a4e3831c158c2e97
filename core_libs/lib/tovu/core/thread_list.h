/**
 * @file thread_list.h
 * A snapshot of every kernel task with its resource use, kept by its caller and refreshed with
 * tovu_thread_enumerate (thread.h): a refresh updates the tasks that still exist, appends new
 * ones, drops vanished ones (the others keep their order) and computes each task's share of
 * processor time since the previous refresh.
 */
#pragma once

#include "tovu/core/base.h"
#include "tovu/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    TovuThread* thread;          /**< the task id (a TovuThread* for thread objects) */
    const char* app_id;          /**< the thread's application id ("system" for other tasks) */
    const char* name;            /**< the kernel's task name */
    TovuThreadPriority priority; /**< current priority */
    uint32_t stack_address;      /**< lowest address of the stack */
    size_t heap;                 /**< traced heap bytes, 0 when the task is not traced */
    uint32_t stack_size;         /**< bytes */
    uint32_t stack_min_free;     /**< lowest free stack ever, bytes */
    const char* state;           /**< task state name ("Running", "Ready", "Blocked", ...) */
    float cpu;                   /**< percent of processor time in the last period */
    uint32_t counter_previous;   /**< the task's run-time counter at the last two refreshes */
    uint32_t counter_current;
    uint32_t tick; /**< kernel tick of the refresh that last saw the task */
} TovuThreadListItem;

/** An empty list. */
TovuThreadList* tovu_thread_list_alloc(void);

/** Frees the list with its items. */
void tovu_thread_list_free(TovuThreadList* list);

size_t tovu_thread_list_size(TovuThreadList* list);

/** The item at `index` (below the size), in order of first appearance. */
TovuThreadListItem* tovu_thread_list_get_at(TovuThreadList* list, size_t index);

/** The item of that task, or a new zeroed item appended for it. */
TovuThreadListItem* tovu_thread_list_get_or_insert(TovuThreadList* list, TovuThread* thread);

/**
 * Closes a refresh: takes the run-time total, drops the items whose `tick` is not `tick`, and
 * computes every remaining item's `cpu` from its counters (0 for the first sample, for a task
 * that did not run, and when no run time passed).
 */
void tovu_thread_list_process(TovuThreadList* list, uint32_t runtime, uint32_t tick);

/** The fraction of the last period spent in interrupts (0 when no run time passed). */
float tovu_thread_list_get_isr_time(TovuThreadList* list);

#ifdef __cplusplus
}
#endif
