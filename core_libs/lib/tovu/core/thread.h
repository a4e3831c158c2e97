/**
 * @file thread.h
 * Threads: a thread object owns a kernel task whose control block is the object itself, so a
 * TovuThread* is also its TovuThreadId. Ended threads are reaped by "Init"; joining waits for it.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TovuThreadStateStopped = 0,
    TovuThreadStateStopping = 1,
    TovuThreadStateStarting = 2,
    TovuThreadStateRunning = 3,
} TovuThreadState;

typedef enum {
    TovuThreadPriorityIdle = 0,
    TovuThreadPriorityInit = 4,
    TovuThreadPriorityLowest = 14,
    TovuThreadPriorityLow = 15,
    TovuThreadPriorityNormal = 16,
    TovuThreadPriorityHigh = 17,
    TovuThreadPriorityHighest = 18,
    TovuThreadPriorityIsr = 31,
} TovuThreadPriority;

/** Signals: 0 asks to exit, 1 announces that the desktop is about to switch away. */
typedef enum {
    TovuSignalExit = 0,
    TovuSignalAboutToExit = 1,
    TovuSignalCustom = 100,
} TovuSignal;

typedef struct TovuThread TovuThread;
typedef struct TovuThreadList TovuThreadList;

typedef int32_t (*TovuThreadCallback)(void* context);
typedef void (*TovuThreadStateCallback)(TovuThread* thread, TovuThreadState state, void* context);
typedef bool (*TovuThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*TovuThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*TovuThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

void tovu_thread_init(void);

TovuThread* tovu_thread_alloc(void);
TovuThread* tovu_thread_alloc_ex(const char* name, uint32_t stack_size, TovuThreadCallback callback,
                                 void* context);
TovuThread* tovu_thread_alloc_service(const char* name, uint32_t stack_size,
                                      TovuThreadCallback callback, void* context);
void tovu_thread_free(TovuThread* thread);

void tovu_thread_set_name(TovuThread* thread, const char* name);
void tovu_thread_set_appid(TovuThread* thread, const char* appid);
void tovu_thread_set_stack_size(TovuThread* thread, size_t stack_size);
void tovu_thread_set_callback(TovuThread* thread, TovuThreadCallback callback);
void tovu_thread_set_context(TovuThread* thread, void* context);
void tovu_thread_set_priority(TovuThread* thread, TovuThreadPriority priority);
void tovu_thread_set_current_priority(TovuThreadPriority priority);
void tovu_thread_set_state_callback(TovuThread* thread, TovuThreadStateCallback callback);
void tovu_thread_set_state_context(TovuThread* thread, void* context);
void tovu_thread_set_signal_callback(TovuThread* thread, TovuThreadSignalCallback callback,
                                     void* context);
TovuThreadSignalCallback tovu_thread_get_signal_callback(const TovuThread* thread);
void tovu_thread_enable_heap_trace(TovuThread* thread);
void tovu_thread_disable_heap_trace(TovuThread* thread);

void tovu_thread_start(TovuThread* thread);
bool tovu_thread_join(TovuThread* thread);
TovuThreadState tovu_thread_get_state(TovuThread* thread);
TovuThreadId tovu_thread_get_id(TovuThread* thread);
int32_t tovu_thread_get_return_code(TovuThread* thread);
size_t tovu_thread_get_heap_size(TovuThread* thread);

TovuThread* tovu_thread_get_current(void);
TovuThreadId tovu_thread_get_current_id(void);
const char* tovu_thread_get_name(TovuThreadId thread_id);
const char* tovu_thread_get_appid(TovuThreadId thread_id);
uint32_t tovu_thread_get_stack_space(TovuThreadId thread_id);
void tovu_thread_yield(void);
void tovu_thread_suspend(TovuThreadId thread_id);
void* tovu_thread_local_storage_pointer_get(TovuThreadId thread_id, uint32_t index);
void tovu_thread_local_storage_pointer_set(TovuThreadId thread_id, uint32_t index, void* pointer);
bool tovu_thread_signal(const TovuThread* thread, uint32_t signal, void* arg);
/** Refreshes a thread list with every kernel task (thread_list.h); not from interrupts. */
bool tovu_thread_enumerate(TovuThreadList* thread_list);

/** Thread flags, in notification slot 1 of the task. */
uint32_t tovu_thread_flags_set(TovuThreadId thread_id, uint32_t flags);
uint32_t tovu_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/** Standard output and input of the calling thread. */
void tovu_thread_set_stdout_callback(TovuThreadStdoutWriteCallback callback, void* context);
void tovu_thread_set_stdin_callback(TovuThreadStdinReadCallback callback, void* context);
size_t tovu_thread_stdout_write(const char* data, size_t size);
int32_t tovu_thread_stdout_flush(void);
size_t tovu_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

/** The reaper: takes ended threads from the clean-up queue and stops them (run by "Init"). */
void tovu_thread_scrub(void);

/** The kernel's name of a task state (for thread lists). */
const char* tovu_thread_state_name(uint32_t state);

#ifdef __cplusplus
}
#endif
