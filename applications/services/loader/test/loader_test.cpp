// The loader on the emulated core, with the tables of loader_test_tables.cpp: start hooks at
// start-up, applications started by name with their row's thread settings, the
// refusals and their texts, the events on the hub, and the halts of misuse.

#include "loader_test_util.h"

#include "firmware_test.h"

#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"
#include "tovu/core/thread_list.h"

#include <gtest/gtest.h>
#include <tovu_hal_power.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::HaltCase;
using dolv::test::run_firmware;
using namespace loader_test;

namespace {

// Gives each test a loader that is past its start-up and has a free slot, so a later halt or
// refusal comes from the test's own request.
Loader* ready_loader() {
    Loader* loader = start_loader();
    EXPECT_FALSE(loader_is_locked(loader)); // answered once the start hooks have returned
    return loader;
}

} // namespace

TEST(Loader, StartHooksRunTogetherInTableOrderBeforeAnyRequest) {
    CoreResult r = run_firmware([] {
        ready_loader(); // its first answer comes after the hooks
        std::vector<std::string> started;
        // The hooks leave two kinds of entries. Those containing " in " are written when a hook
        // starts and give the order; the total of 5 below is these three plus one more from each
        // of the two hooks that wait for each other.
        for (const std::string& seen : loader_test_hooks_seen) {
            if (seen.find(" in ") != std::string::npos) {
                started.push_back(seen);
            }
        }
        EXPECT_EQ(started, (std::vector<std::string>{"first in Hook thread as loader",
                                                     "second in Hook thread as loader",
                                                     "third in Hook thread as loader"}));
        EXPECT_EQ(loader_test_hooks_seen.size(),
                  5u); // the two that waited for each other both returned
        // log_index gives SIZE_MAX for a line that is not in the log, so both results are checked
        // before they are compared.
        size_t executing = log_index("[I][Loader] Executing system start hooks");
        size_t returned = log_index("[I][Loader] All start hooks returned");
        ASSERT_NE(executing, SIZE_MAX);
        ASSERT_NE(returned, SIZE_MAX);
        EXPECT_LT(executing, returned);
        EXPECT_EQ(tovu_record_open(RECORD_LOADER), tovu_record_open(RECORD_LOADER));
    });
    EXPECT_CORE_PASSED(r);
}

// Follows one application from start to reaping and compares sleep state, events and free heap
// before and after. The steps build on each other: each expects the slot and the event list as the
// previous one left them.
TEST(Loader, ApplicationLifeCycle) {
    CoreResult r = run_firmware([] {
        Loader* loader = ready_loader();
        TovuString* error = tovu_string_alloc();
        TovuString* name = tovu_string_alloc();
        // The test's own strings get their room now, so that only the loader moves the figure.
        tovu_string_reserve(error, 64);
        tovu_string_reserve(name, 32);
        EXPECT_TRUE(tovu_hal_power_sleep_available());
        // This figure is compared again after the stop, so nothing in between may grow the test's
        // own strings. The longest text written to `error` is the refusal that names "Probe", 48
        // characters, which fits the 64 reserved.
        size_t heap_before = memmgr_get_free_heap();

        EXPECT_EQ(loader_start(loader, "Probe", "hello", error), LoaderStatusOk);
        EXPECT_EQ(text(error), "App started");
        // The application fills its report in its own thread, so the report may be read only after
        // this flag.
        ASSERT_TRUE(wait_flag(kAppRuns));
        const LoaderTestAppReport& app = loader_test_app_report;
        EXPECT_EQ(app.appid, "probe");
        EXPECT_EQ(app.name, "Probe");
        EXPECT_TRUE(app.had_context);
        EXPECT_EQ(app.context, "hello");
        EXPECT_FALSE(tovu_hal_power_sleep_available()); // the loader holds the inhibitor

        // The row's stack size and id, at the normal priority.
        TovuThreadList* list = tovu_thread_list_alloc();
        tovu_thread_enumerate(list);
        // The item belongs to the list, so all checks on it come before the list is freed.
        const TovuThreadListItem* item = nullptr;
        for (size_t i = 0; i < tovu_thread_list_size(list); i++) {
            if (std::string(tovu_thread_list_get_at(list, i)->name) == "Probe") {
                item = tovu_thread_list_get_at(list, i);
            }
        }
        ASSERT_NE(item, nullptr);
        // The list counts the stack from its base to its 8-byte aligned top word.
        EXPECT_GT(item->stack_size, 3072u - 8u);
        // For the row's 3072 bytes the accepted range is therefore 3065 to 3072.
        EXPECT_LE(item->stack_size, 3072u);
        EXPECT_STREQ(item->app_id, "probe");
        EXPECT_EQ(item->priority, TovuThreadPriorityNormal);
        tovu_thread_list_free(list);

        EXPECT_TRUE(loader_is_locked(loader));
        EXPECT_TRUE(loader_get_application_name(loader, name));
        EXPECT_EQ(text(name), "Probe");
        // "Calm" is a valid row, but the occupied slot is tested before the lookup, so the refusal
        // names the running application and not the requested one.
        EXPECT_EQ(loader_start(loader, "Calm", nullptr, error), LoaderStatusErrorAppStarted);
        EXPECT_EQ(text(error), "Loader is locked, please close the \"Probe\" first");
        // Only the address of this variable matters: it shows that the argument reaches the
        // application's callback unchanged.
        int marker = 0;
        EXPECT_TRUE(loader_send_signal(loader, TovuSignalCustom, &marker));
        EXPECT_EQ(app.signal_arg, &marker);
        // An application is running here, so this false is its callback's own answer to a signal
        // that it does not accept.
        EXPECT_FALSE(loader_send_signal(loader, TovuSignalCustom + 1, nullptr));
        // The refused start of "Calm" has published nothing, so the single event is still the one
        // for "Probe".
        EXPECT_EQ(loader_events, (std::vector<int>{LoaderEventTypeApplicationBeforeLoad}));

        stop_and_wait(loader);
        EXPECT_EQ(loader_events, (std::vector<int>{LoaderEventTypeApplicationBeforeLoad,
                                                   LoaderEventTypeApplicationStopped}));
        EXPECT_TRUE(tovu_hal_power_sleep_available());
        // Nothing of the application or of the loader's handling of it is left on the heap.
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
        size_t starting = log_index("[I][Loader] Starting Probe");
        size_t returned = log_index("[I][Loader] App returned: 7");
        // The loader logs the free heap after releasing the argument copy and the thread, so the
        // figure in the text must equal the one taken before the start.
        size_t stopped =
            log_index("[I][Loader] Application stopped. Free heap: " + std::to_string(heap_before));
        // The chain also catches missing lines: SIZE_MAX is not less than anything, and the last
        // line is checked against it separately.
        EXPECT_LT(starting, returned);
        EXPECT_LT(returned, stopped);
        EXPECT_NE(stopped, SIZE_MAX);

        // Nothing runs any more.
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        EXPECT_FALSE(loader_is_locked(loader));
        // A known text goes in first, to show that a failed query leaves the caller's string alone
        // instead of clearing it.
        tovu_string_set_str(name, "kept");
        EXPECT_FALSE(loader_get_application_name(loader, name));
        EXPECT_EQ(text(name), "kept");
        EXPECT_FALSE(loader_send_signal(loader, TovuSignalCustom, nullptr));
        // None of the requests made on the empty slot may add an event, so the list still has the
        // two of the full run.
        EXPECT_EQ(loader_events.size(), 2u);
        tovu_string_free(name);
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

// Each row of the table is a complete run on the same loader, so a case that left anything in the
// slot would make the next start fail with LoaderStatusErrorAppStarted.
TEST(Loader, LookupByNameOrIdAndItsRefusals) {
    CoreResult r = run_firmware([] {
        Loader* loader = ready_loader();
        TovuString* error = tovu_string_alloc();
        struct Case {
            const char* name;
            const char* args;
            LoaderStatus status;
            const char* text;
            const char* appid; // the row that was started
        } cases[] = {
            {"Probe", "x", LoaderStatusOk, "App started", "probe"}, // display name
            {"probe", "", LoaderStatusOk, "App started", "probe"},  // id; empty args: no context
            {"PROBE", "x", LoaderStatusErrorUnknownApp, "Application \"PROBE\" not found", nullptr},
            {"Twin", nullptr, LoaderStatusOk, "App started", "twin_settings"}, // first table wins
            {"twin_apps", nullptr, LoaderStatusOk, "App started", "twin_apps"},
            {"Calm", nullptr, LoaderStatusOk, "App started", "calm"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Clearing the report keeps one case from passing on the previous application's data,
            // above all the refused one, which expects `ran` to be false.
            loader_test_app_report = {};
            // "calm" is the one row here that is expected to run without the sleep inhibitor. The
            // refused case has no id, and the null test keeps it out of std::string.
            bool insomnia_safe = c.appid && std::string(c.appid) == "calm";
            EXPECT_EQ(loader_start(loader, c.name, c.args, error), c.status);
            EXPECT_EQ(text(error), c.text);
            // After a refusal there is no application to wait for or to stop, so the rest of the
            // loop body is skipped.
            if (c.status != LoaderStatusOk) {
                EXPECT_FALSE(loader_test_app_report.ran);
                continue;
            }
            ASSERT_TRUE(wait_flag(kAppRuns));
            EXPECT_EQ(loader_test_app_report.appid, c.appid);
            // Repeats the loader's own condition: "x" arrives as a context, while null and "" both
            // arrive as none.
            EXPECT_EQ(loader_test_app_report.had_context, c.args && c.args[0]);
            EXPECT_EQ(tovu_hal_power_sleep_available(), insomnia_safe);
            stop_and_wait(loader);
            EXPECT_TRUE(tovu_hal_power_sleep_available());
        }
        // The 3 in the log line is the numeric value of LoaderStatusErrorUnknownApp.
        EXPECT_NE(log_index("[E][Loader] Status [3]: Application \"PROBE\" not found"), SIZE_MAX);
        // Without an error string the status alone is logged.
        EXPECT_EQ(loader_start(loader, "Nothing", nullptr, nullptr), LoaderStatusErrorUnknownApp);
        EXPECT_NE(log_index("[E][Loader] Status [3]"), SIZE_MAX);
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

// Separates the two things a stop needs: an accepted signal and the end of the thread. Here the
// signal is refused, and the test ends the thread itself through a thread flag.
TEST(Loader, ApplicationThatRefusesToExitKeepsTheSlotUntilReaped) {
    CoreResult r = run_firmware([] {
        Loader* loader = ready_loader();
        TovuString* error = tovu_string_alloc();
        ASSERT_EQ(loader_start(loader, "Stubborn", nullptr, error), LoaderStatusOk);
        ASSERT_TRUE(wait_flag(kAppRuns));
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorInternal); // it has no signal callback
        // The failed stop must not empty the slot, as the thread is still running and only the
        // AppClosed handler may release it.
        EXPECT_TRUE(loader_is_locked(loader));

        // Once it ends, the slot stays occupied until the loader has reaped it.
        tovu_thread_flags_set(loader_test_stubborn_thread, 1);
        EXPECT_EQ(loader_start(loader, "Probe", nullptr, error), LoaderStatusErrorAppStarted);
        // The refusal still names "Stubborn", which shows that its thread object has not been
        // freed yet.
        EXPECT_EQ(text(error), "Loader is locked, please close the \"Stubborn\" first");
        ASSERT_TRUE(wait_flag(kAppStopped));
        EXPECT_FALSE(loader_is_locked(loader));
        EXPECT_NE(log_index("[I][Loader] App returned: 0"), SIZE_MAX);
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

// Nothing public locks the loader; with the marker in the slot it refuses to start and has no
// application to stop, name or signal.
TEST(Loader, LockMarkerIsNoApplication) {
    CoreResult r = run_firmware([] {
        Loader* loader = ready_loader();
        bool locked = false;
        // The lock has no function in loader.h, so the test fills in the message itself, including
        // the pointer through which the handler answers.
        LoaderMessage lock = {};
        lock.type = LoaderMessageTypeLock;
        lock.bool_value = &locked;
        send_raw(loader, lock);
        EXPECT_TRUE(locked);
        locked = false;
        send_raw(loader, lock);
        EXPECT_FALSE(locked); // already taken

        TovuString* error = tovu_string_alloc();
        TovuString* name = tovu_string_alloc();
        EXPECT_TRUE(loader_is_locked(loader));
        EXPECT_EQ(loader_start(loader, "Probe", nullptr, error), LoaderStatusErrorAppStarted);
        // The text names no application, unlike the refusal during a run, because the marker is no
        // thread whose name could be asked for.
        EXPECT_EQ(text(error), "Loader is locked");
        EXPECT_FALSE(loader_test_app_report.ran);
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        EXPECT_FALSE(loader_get_application_name(loader, name));
        EXPECT_FALSE(loader_send_signal(loader, TovuSignalCustom, nullptr));

        // No result pointer is set, since the unlock handler reports nothing: it either frees the
        // slot or halts.
        LoaderMessage unlock = {};
        unlock.type = LoaderMessageTypeUnlock;
        send_raw(loader, unlock);
        EXPECT_FALSE(loader_is_locked(loader));
        tovu_string_free(name);
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Loader, MisuseHalts) {
    // The first three cases halt in the caller, before a message is built. For the two null names
    // the loader argument is just some non-null address that passes the first check; the name
    // check stops the call before it is used as a Loader.
    static const HaltCase cases[] = {
        {"null loader", [] { loader_start(nullptr, "Probe", nullptr, nullptr); },
         "tovu_check failed"},
        {"null name",
         [] { loader_start(reinterpret_cast<Loader*>(&log_lines), nullptr, nullptr, nullptr); },
         "tovu_check failed"},
        {"null name string",
         [] { loader_get_application_name(reinterpret_cast<Loader*>(&log_lines), nullptr); },
         "tovu_check failed"},
        {"unknown message type",
         [] {
             LoaderMessage message = {};
             // The handler table has 8 entries with indexes 0 to 7, so 8 is the smallest value
             // that the bounds check must stop.
             message.type = static_cast<LoaderMessageType>(8);
             send_raw(ready_loader(), message);
         },
         "tovu_check failed"},
        {"application closed with nothing running",
         [] {
             LoaderMessage message = {};
             // The slot is free after ready_loader, so the handler halts at its first check
             // instead of joining a null thread.
             message.type = LoaderMessageTypeAppClosed;
             send_raw(ready_loader(), message);
         },
         "tovu_check failed"},
        {"unlock without the lock marker",
         [] {
             LoaderMessage message = {};
             // A free slot holds null and not the marker, so even an unlock that would change
             // nothing counts as misuse.
             message.type = LoaderMessageTypeUnlock;
             send_raw(ready_loader(), message);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
