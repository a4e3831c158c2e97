/**
 * @file sys_arch.h
 * The TCP/IP stack's operating-system objects on the core runtime: a mutex is a TovuMutex, a
 * semaphore a binary TovuSemaphore, a mailbox a TovuMessageQueue of pointers, a thread a small
 * record around a TovuThread. Each thread that uses connections or sockets keeps its own
 * connection semaphore in its thread-local slot 0.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct TovuMutex;
struct TovuSemaphore;
struct TovuMessageQueue;
struct SysArchThread;

typedef struct TovuMutex* sys_mutex_t;
typedef struct TovuSemaphore* sys_sem_t;
typedef struct TovuMessageQueue* sys_mbox_t;
typedef struct SysArchThread* sys_thread_t;
typedef int sys_prot_t;

#define sys_mutex_valid(mutex) (*(mutex) != NULL)
#define sys_mutex_set_invalid(mutex) (*(mutex) = NULL)
#define sys_sem_valid(sem) ((sem) != NULL && *(sem) != NULL)
#define sys_sem_set_invalid(sem) (*(sem) = NULL)
#define sys_mbox_valid(mbox) ((mbox) != NULL && *(mbox) != NULL)
#define sys_mbox_set_invalid(mbox) (*(mbox) = NULL)

/** The calling thread's connection semaphore: halts when the thread did not register. */
sys_sem_t* sys_arch_netconn_sem_get(void);
/** Creates the calling thread's connection semaphore, unless it has one. */
void sys_arch_netconn_sem_alloc(void);
/** Releases the calling thread's connection semaphore, if it has one. */
void sys_arch_netconn_sem_free(void);
/** Puts sem in the calling thread's slot in place of its connection semaphore and returns what
 *  the slot held, to be put back with a second call. Only for a wait that tolerates a spurious
 *  wake-up (a poll or select): a library lends it the semaphore its other threads release to end
 *  the wait, so that they never signal the thread's own semaphore, on which the stack's blocking
 *  connection calls rely. */
sys_sem_t* sys_arch_netconn_sem_exchange(sys_sem_t* sem);

#define LWIP_NETCONN_THREAD_SEM_GET() sys_arch_netconn_sem_get()
#define LWIP_NETCONN_THREAD_SEM_ALLOC() sys_arch_netconn_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() sys_arch_netconn_sem_free()

/** Stores the calling thread as the stack's own thread (the stack's thread calls it first). */
void sys_mark_tcpip_thread(void);
/**
 * The core-lock check of every raw-interface entry: halts in an interrupt or with interrupts
 * masked, and, once the stack's thread runs, unless the caller holds the core lock.
 */
void sys_check_core_locking(void);

#ifdef __cplusplus
}
#endif
