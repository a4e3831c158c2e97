// The TCP/IP stack on the emulated core: its operating-system layer (semaphores, mailboxes,
// per-thread connection semaphores, the core-lock check, diagnostics), the start hook and the
// record "network", and TCP between two threads over the loopback interface.

#include "firmware_test.h"

#include "network.h"
#include "loopback.h"

#include "lwip/sockets.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

namespace {

// Runs fn in a new thread of its own and waits for it to end.
void in_thread(const char* name, void (*fn)()) {
    TovuThread* t = tovu_thread_alloc_ex(
        name, 8192,
        [](void* context) -> int32_t {
            // The context is the function pointer itself, so no object has to outlive the call.
            reinterpret_cast<void (*)()>(context)();
            return 0;
        },
        reinterpret_cast<void*>(fn));
    tovu_thread_start(t);
    tovu_thread_join(t);
    tovu_thread_free(t);
}

// The start hook runs in a thread that is gone when this returns. The calling thread is therefore
// not registered with the network and has to do that itself before using sockets.
void start_network() {
    in_thread("Hook thread", network_on_system_start);
}

TEST(NetworkSysArch, SemaphoresAreBinaryAndTimeOut) {
    CoreResult r = run_firmware([] {
        // Static, because the signaller's lambda below must convert to a plain function pointer
        // and so cannot capture.
        static sys_sem_t sem = nullptr;
        ASSERT_EQ(sys_sem_new(&sem, 1), ERR_OK);
        EXPECT_EQ(sys_arch_sem_wait(&sem, 5), 1u); // the initial count
        // A signal on a given semaphore keeps it at one
        sys_sem_signal(&sem);
        sys_sem_signal(&sem);
        EXPECT_EQ(sys_arch_sem_wait(&sem, 5), 1u);
        uint32_t start = sys_now();
        // The two signals left a single count, which the previous wait took, so this one has to
        // run into its time-out.
        EXPECT_EQ(sys_arch_sem_wait(&sem, 5), SYS_ARCH_TIMEOUT);
        uint32_t waited = sys_now() - start;
        EXPECT_GE(waited, 5u);
        // One millisecond of slack, since the clock advances in whole ticks and the wait need not
        // begin on a tick's edge.
        EXPECT_LE(waited, 6u);

        // Timeout 0 waits for as long as it takes (here: another thread signals after 300 ms)
        TovuThread* signaller = tovu_thread_alloc_ex(
            "Signaller", 2048,
            [](void*) -> int32_t {
                tovu_delay_ms(300);
                sys_sem_signal(&sem);
                return 0;
            },
            nullptr);
        tovu_thread_start(signaller);
        start = sys_now();
        EXPECT_EQ(sys_arch_sem_wait(&sem, 0), 1u);
        // Shows that the wait really lasted until the signal; a 0 treated as "do not wait" would
        // return long before 300 ms.
        EXPECT_GE(sys_now() - start, 300u);
        tovu_thread_join(signaller);
        tovu_thread_free(signaller);

        sys_sem_free(&sem);
        EXPECT_EQ(sem, nullptr);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(NetworkSysArch, MailboxesCarryPointersAndCountTheirErrors) {
    CoreResult r = run_firmware([] {
        sys_mbox_t mbox = nullptr;
        // Counters are compared with their value at the start, so mailboxes that already exist do
        // not matter.
        uint16_t used = lwip_stats.sys.mbox.used;
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        EXPECT_EQ(lwip_stats.sys.mbox.used, used + 1);
        int a = 0, b = 0;
        sys_mbox_post(&mbox, &a);
        // Takes the second and last slot of the mailbox, which sets up the full case that follows.
        EXPECT_EQ(sys_mbox_trypost(&mbox, &b), ERR_OK);
        // Full: the try-post fails with out-of-memory and is counted
        uint16_t errors = lwip_stats.sys.mbox.err;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &a), ERR_MEM);
        EXPECT_EQ(lwip_stats.sys.mbox.err, errors + 1);

        // A fetch without a message pointer still takes the message
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 0), 1u);
        void* msg = nullptr;
        // The fetch above consumed &a, so first-in, first-out order leaves &b as the next message.
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), 0u);
        EXPECT_EQ(msg, &b);

        // Preset to something other than null, so that the checks below prove the failed fetches
        // clear the pointer rather than leave it alone.
        msg = &a;
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), SYS_MBOX_EMPTY);
        EXPECT_EQ(msg, nullptr);
        msg = &a;
        uint32_t start = sys_now();
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 20), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(msg, nullptr);
        EXPECT_GE(sys_now() - start, 20u);

        sys_mbox_free(&mbox);
        EXPECT_EQ(mbox, nullptr);
        EXPECT_EQ(lwip_stats.sys.mbox.used, used);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(NetworkSysArch, EachThreadHasOneConnectionSemaphore) {
    CoreResult r = run_firmware([] {
        start_network();
        Network* network = (Network*)tovu_record_open(RECORD_NETWORK);
        // Taken once the stack has started, so the counts that follow reflect this test's
        // registrations alone.
        uint16_t used = lwip_stats.sys.sem.used;
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        network_init_current_thread(network);
        sys_sem_t* first = sys_arch_netconn_sem_get();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(*first, nullptr);
        network_init_current_thread(network); // registering again changes nothing
        EXPECT_EQ(sys_arch_netconn_sem_get(), first);
        // One more than before despite two registrations: sys_arch_netconn_sem_alloc returns early
        // when the slot is already filled.
        EXPECT_EQ(lwip_stats.sys.sem.used, used + 1);

        // Another thread has its own
        static sys_sem_t* other;
        // The lambda cannot capture, so its result comes out through the static. The other thread
        // deregisters before it ends, as nothing in the slot's handling frees the semaphore on its
        // own.
        in_thread("Other", [] {
            network_init_current_thread(nullptr);
            other = sys_arch_netconn_sem_get();
            network_deinit_current_thread(nullptr);
            EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        });
        EXPECT_NE(other, nullptr);
        // Compares addresses only; the other semaphore is already freed and must not be
        // dereferenced. The first was still allocated when the other was made, so the two cannot
        // share an address.
        EXPECT_NE(other, first);
        EXPECT_EQ(sys_arch_netconn_sem_get(), first);

        network_deinit_current_thread(network);
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        EXPECT_EQ(lwip_stats.sys.sem.used, used);
        network_deinit_current_thread(network); // and again: nothing
        network_init_current_thread(network);   // a new one
        ASSERT_NE(sys_arch_netconn_sem_get(), nullptr);
        EXPECT_EQ(lwip_stats.sys.sem.used, used + 1);
        // A semaphore created with a count of 1 would let this wait succeed at once, and a
        // connection call would then return before its request was done.
        EXPECT_EQ(sys_arch_sem_wait(sys_arch_netconn_sem_get(), 1), SYS_ARCH_TIMEOUT); // count 0
        network_deinit_current_thread(network);
        tovu_record_close(RECORD_NETWORK);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(NetworkSysArch, AStackThreadThatReturnsIsFreed) {
    CoreResult r = run_firmware([] {
        static volatile bool ran = false;
        // Measured before the thread exists: the heap returns to this value only if both the
        // thread and the record from sys_thread_new are given back.
        size_t before = memmgr_get_free_heap();
        sys_thread_t t = sys_thread_new(
            "Short", [](void*) { ran = true; }, nullptr, 2048, 3);
        // The handle is compared but not followed, since the short thread may already have ended
        // and its record been freed.
        EXPECT_NE(t, nullptr);
        // "Init" reaps it; then the thread object and its record are back on the heap
        for (int i = 0; i < 100 && (!ran || memmgr_get_free_heap() != before); ++i) {
            tovu_delay_ms(10);
        }
        EXPECT_TRUE(ran);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(NetworkStartUp, OpenersOfTheRecordWaitForTheStack) {
    CoreResult r = run_firmware([] {
        // Before the stack's thread runs, raw calls are accepted without the core lock
        sys_check_core_locking();

        static volatile bool opened = false;
        TovuThread* opener = tovu_thread_alloc_ex(
            "Opener", 2048,
            [](void*) -> int32_t {
                tovu_record_open(RECORD_NETWORK);
                opened = true;
                tovu_record_close(RECORD_NETWORK);
                return 0;
            },
            nullptr);
        tovu_thread_start(opener);
        // Gives the opener ample time to reach the record and block there; without the pause, the
        // flag could be false merely because the thread had not run yet.
        tovu_delay_ms(100);
        EXPECT_FALSE(opened);
        // No mailbox exists yet, which confirms that the stack has not been started behind the
        // test's back.
        EXPECT_EQ(lwip_stats.sys.mbox.used, 0);

        start_network();
        // Returns only if starting the stack has released the waiting opener.
        tovu_thread_join(opener);
        tovu_thread_free(opener);
        EXPECT_TRUE(opened);
        // The stack runs: its mailbox, its mutexes (the core lock and its heap's) and its thread
        EXPECT_EQ(lwip_stats.sys.mbox.used, 1);
        EXPECT_EQ(lwip_stats.sys.mutex.used, 2);
        EXPECT_EQ(lwip_stats.sys.sem.used, 0); // the start-up semaphore is gone again
        TovuThread* worker = nullptr;
        TovuThreadList* list = tovu_thread_list_alloc();
        ASSERT_TRUE(tovu_thread_enumerate(list));
        for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
            const TovuThreadListItem* item = tovu_thread_list_get_at(list, i);
            if (strcmp(item->name, "LwipWorker") == 0) {
                worker = item->thread;
                // sys_thread_new ignores the priority the stack asks for, so the worker has the
                // default one.
                EXPECT_EQ(item->priority, TovuThreadPriorityNormal);
            }
        }
        tovu_thread_list_free(list);
        EXPECT_NE(worker, nullptr);

        // With the core lock, raw calls are fine from any thread
        LOCK_TCPIP_CORE();
        // The same call without the lock is one of the halting cases below.
        udp_pcb* pcb = udp_new();
        EXPECT_NE(pcb, nullptr);
        udp_remove(pcb);
        UNLOCK_TCPIP_CORE();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(NetworkSysArch, DiagnosticsGoToTheLogAtDebug) {
    CoreResult r = run_firmware([] {
        // lwip_glue_log writes at debug level, so the level is raised for the first three messages
        // and lowered again before the last.
        tovu_log_set_level(TovuLogLevelDebug);
        // The double parentheses are needed: the macro takes a whole printf argument list as its
        // single argument.
        LWIP_PLATFORM_DIAG(("pbuf %d of %s\r\n\n", 3, "rx"));
        LWIP_PLATFORM_DIAG(("\r\n"));
        LWIP_PLATFORM_DIAG(("kept\r\nin the middle"));
        tovu_log_set_level(TovuLogLevelInfo);
        LWIP_PLATFORM_DIAG(("not at Info"));
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("[D][LwipGlue] \033[0mpbuf 3 of rx\r\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[D][LwipGlue] \033[0mkept\r\nin the middle\r\n"), std::string::npos);
    // The message made only of line breaks must leave no trace, so no tag may be followed directly
    // by a line end.
    EXPECT_EQ(r.output.find("[LwipGlue] \033[0m\r\n"), std::string::npos);
    EXPECT_EQ(r.output.find("not at Info"), std::string::npos);
}

// ---- TCP between two threads over the loopback interface ---------------------------------

constexpr uint16_t kPort = 5001;

TEST(NetworkLoopback, TcpBetweenTwoThreads) {
    CoreResult r = run_firmware([] {
        start_network();
        // Pieces that do not line up with the segments, and a transfer of one byte
        loopback::Transfer t = loopback::tcp_transfer(kPort, 256 * 1024, 1000);
        EXPECT_EQ(t.received, 256u * 1024);
        EXPECT_TRUE(t.intact);
        EXPECT_TRUE(t.answered);
        // Uses the next port, so the second listener does not depend on the first connection's
        // port being free again.
        t = loopback::tcp_transfer(kPort + 1, 1, 1);
        EXPECT_EQ(t.received, 1u);
        EXPECT_TRUE(t.intact && t.answered);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Contract violations -----------------------------------------------------------------

const HaltCase kHalts[] = {
    {"a semaphore with initial count 2",
     [] {
         sys_sem_t sem = nullptr;
         sys_sem_new(&sem, 2);
     },
     "tovu_check failed"},
    {"a mailbox of size 0",
     [] {
         sys_mbox_t mbox = nullptr;
         sys_mbox_new(&mbox, 0);
     },
     "tovu_check failed"},
    {"the system initialised twice",
     [] {
         sys_init();
         // The first call succeeds and makes the protection lock; the second finds it set and
         // halts.
         sys_init();
     },
     "tovu_check failed"},
    {"a raw call without the core lock once the stack runs",
     [] {
         start_network();
         // The stack's thread has marked itself by now, so the exemption for start-up no longer
         // applies and the missing lock is noticed.
         udp_new();
     },
     "Function called without core lock"},
    {"a raw call with interrupts masked",
     [] {
         TOVU_CRITICAL_ENTER();
         // Needs no started stack, because the interrupt test comes before the start-up exemption.
         // The halt happens here, so the critical section is not left.
         sys_check_core_locking();
         TOVU_CRITICAL_EXIT();
     },
     "Function called from an ISR"},
    {"a connection from a thread that did not register",
     [] {
         start_network();
         // start_network ran the hook in another thread and this one never registers, so its slot
         // is empty and sys_arch_sem_of receives a null pointer.
         int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in to{};
         to.sin_len = sizeof to;
         to.sin_family = AF_INET;
         to.sin_port = lwip_htons(kPort);
         to.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
         lwip_connect(s, (sockaddr*)&to, sizeof to);
     },
     "Thread not registered with the network"},
    {"an assertion of the stack", [] { LWIP_ASSERT("pbuf_free: p->ref > 0", 0); },
     "pbuf_free: p->ref > 0"},
};

TEST(NetworkSysArch, ContractViolationsHalt) {
    dolv::test::expect_halts(kHalts);
}

} // namespace
