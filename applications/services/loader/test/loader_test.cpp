// The loader on the emulated core, with application and start-hook tables of the test's own:
// start hooks at start-up, applications started by name with their row's thread settings, the
// refusals and their texts, the events on the hub, and the halts of misuse.

#include "loader_i.h"
#include "loader_test_app.h"

#include "firmware_test.h"
#include "glimmet.h"

#include "tovu/core/log.h"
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

namespace {

std::vector<std::string> hooks_seen; // one entry per hook as it starts and as it returns

void hook_report(const char* what) {
    hooks_seen.push_back(std::string(what) + " in " +
                         tovu_thread_get_name(tovu_thread_get_current_id()) + " as " +
                         tovu_thread_get_appid(tovu_thread_get_current_id()));
}

} // namespace

// The first two hooks each wait for the other's record: both return only because they run at
// the same time.
void first_on_system_start(void) {
    hook_report("first");
    tovu_record_create("first_hook", &hooks_seen);
    tovu_record_open("second_hook");
    tovu_record_close("second_hook");
    hooks_seen.push_back("first returns");
}
void second_on_system_start(void) {
    hook_report("second");
    tovu_record_create("second_hook", &hooks_seen);
    tovu_record_open("first_hook");
    tovu_record_close("first_hook");
    hooks_seen.push_back("second returns");
}
void third_on_system_start(void) {
    hook_report("third");
}

const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {loader_srv, "LoaderSrv", "loader", 2048, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = 1;

// "Twin" is in the settings table and in the main one: the settings table is searched first.
const GlimmetInternalApplication GLIMMET_SETTINGS_APPS[] = {
    {loader_test_app, "Twin", "twin_settings", 2048, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SETTINGS_APPS_COUNT = 1;
const GlimmetInternalApplication GLIMMET_SYSTEM_APPS[] = {
    {loader_test_stubborn_app, "Stubborn", "stubborn", 2048,
     GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SYSTEM_APPS_COUNT = 1;
const GlimmetInternalApplication GLIMMET_DEBUG_APPS[] = {
    {loader_test_app, "Probe", "probe", 3072, GlimmetInternalApplicationFlagDefault},
    {loader_test_app, "Calm", "calm", 2048, GlimmetInternalApplicationFlagInsomniaSafe},
};
const size_t GLIMMET_DEBUG_APPS_COUNT = 2;
const GlimmetInternalApplication GLIMMET_APPS[] = {
    {loader_test_app, "Twin", "twin_apps", 2048, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_APPS_COUNT = 1;

const GlimmetInternalOnStartHook GLIMMET_ON_SYSTEM_START[] = {
    first_on_system_start,
    second_on_system_start,
    third_on_system_start,
};
const size_t GLIMMET_ON_SYSTEM_START_COUNT = 3;

const char* const GLIMMET_AUTORUN_APP_NAME = "";

namespace {

constexpr uint32_t kAppRuns = 1;    // thread flag: an application has started
constexpr uint32_t kAppStopped = 2; // thread flag: the loader announced an application's end

std::vector<std::string> log_lines; // "[L][Tag] message", without time and colours

void capture(const uint8_t* data, size_t size, void*) {
    static std::string pending;
    pending.append(reinterpret_cast<const char*>(data), size);
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::string plain;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\033') {
                i = line.find('m', i);
                if (i == std::string::npos) {
                    break;
                }
                continue;
            }
            plain.push_back(line[i]);
        }
        size_t tag = plain.find('[');
        log_lines.push_back(tag == std::string::npos ? plain : plain.substr(tag));
    }
}

size_t log_index(const std::string& line) {
    for (size_t i = 0; i < log_lines.size(); i++) {
        if (log_lines[i] == line) {
            return i;
        }
    }
    return SIZE_MAX;
}

std::vector<int> loader_events;

void on_loader_event(const void* message, void*) {
    LoaderEventType type = static_cast<const LoaderEvent*>(message)->type;
    loader_events.push_back(type);
    if (type == LoaderEventTypeApplicationStopped) {
        tovu_thread_flags_set(loader_test_waiter, kAppStopped);
    }
}

bool wait_flag(uint32_t flag) {
    uint32_t seen = tovu_thread_flags_wait(flag, TovuFlagWaitAny, 5000);
    return (seen & TovuFlagError) == 0 && (seen & flag) != 0;
}

// Starts the loader as the services table does; returns once its loop answers requests.
Loader* start_loader() {
    loader_test_waiter = tovu_thread_get_current_id();
    tovu_log_add_handler(TovuLogHandler{capture, nullptr});
    glimmet_init_services();
    Loader* loader = static_cast<Loader*>(tovu_record_open(RECORD_LOADER));
    EXPECT_FALSE(loader_is_locked(loader));
    tovu_pubsub_subscribe(loader_get_pubsub(loader), on_loader_event, nullptr);
    return loader;
}

std::string text(const TovuString* string) {
    return tovu_string_get_cstr(string);
}

// Asks the running application to exit and waits until the loader has announced its end.
void stop_and_wait(Loader* loader) {
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(wait_flag(kAppStopped));
}

// A request the public interface does not offer, sent as the public ones are.
void send_raw(Loader* loader, LoaderMessage message) {
    message.api_lock = api_lock_alloc_locked();
    tovu_message_queue_put(loader->queue, &message, TovuWaitForever);
    api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

TEST(Loader, StartHooksRunTogetherInTableOrderBeforeAnyRequest) {
    CoreResult r = run_firmware([] {
        start_loader(); // its first answer comes after the hooks
        std::vector<std::string> started;
        for (const std::string& seen : hooks_seen) {
            if (seen.find(" in ") != std::string::npos) {
                started.push_back(seen);
            }
        }
        EXPECT_EQ(started, (std::vector<std::string>{"first in Hook thread as loader",
                                                      "second in Hook thread as loader",
                                                      "third in Hook thread as loader"}));
        EXPECT_EQ(hooks_seen.size(), 5u); // the two that waited for each other both returned
        size_t executing = log_index("[I][Loader] Executing system start hooks");
        size_t returned = log_index("[I][Loader] All start hooks returned");
        ASSERT_NE(executing, SIZE_MAX);
        ASSERT_NE(returned, SIZE_MAX);
        EXPECT_LT(executing, returned);
        EXPECT_EQ(tovu_record_open(RECORD_LOADER), tovu_record_open(RECORD_LOADER));
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Loader, ApplicationLifeCycle) {
    CoreResult r = run_firmware([] {
        Loader* loader = start_loader();
        TovuString* error = tovu_string_alloc();
        TovuString* name = tovu_string_alloc();
        // The test's own strings get their room now, so that only the loader moves the figure.
        tovu_string_reserve(error, 64);
        tovu_string_reserve(name, 32);
        EXPECT_TRUE(tovu_hal_power_sleep_available());
        size_t heap_before = memmgr_get_free_heap();

        EXPECT_EQ(loader_start(loader, "Probe", "hello", error), LoaderStatusOk);
        EXPECT_EQ(text(error), "App started");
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
        const TovuThreadListItem* item = nullptr;
        for (size_t i = 0; i < tovu_thread_list_size(list); i++) {
            if (std::string(tovu_thread_list_get_at(list, i)->name) == "Probe") {
                item = tovu_thread_list_get_at(list, i);
            }
        }
        ASSERT_NE(item, nullptr);
        // The list counts the stack from its base to its 8-byte aligned top word.
        EXPECT_GT(item->stack_size, 3072u - 8u);
        EXPECT_LE(item->stack_size, 3072u);
        EXPECT_STREQ(item->app_id, "probe");
        EXPECT_EQ(item->priority, TovuThreadPriorityNormal);
        tovu_thread_list_free(list);

        EXPECT_TRUE(loader_is_locked(loader));
        EXPECT_TRUE(loader_get_application_name(loader, name));
        EXPECT_EQ(text(name), "Probe");
        EXPECT_EQ(loader_start(loader, "Calm", nullptr, error), LoaderStatusErrorAppStarted);
        EXPECT_EQ(text(error), "Loader is locked, please close the \"Probe\" first");
        int marker = 0;
        EXPECT_TRUE(loader_send_signal(loader, TovuSignalCustom, &marker));
        EXPECT_EQ(app.signal_arg, &marker);
        EXPECT_FALSE(loader_send_signal(loader, TovuSignalCustom + 1, nullptr));
        EXPECT_EQ(loader_events, (std::vector<int>{LoaderEventTypeApplicationBeforeLoad}));

        stop_and_wait(loader);
        EXPECT_EQ(loader_events, (std::vector<int>{LoaderEventTypeApplicationBeforeLoad,
                                                   LoaderEventTypeApplicationStopped}));
        EXPECT_TRUE(tovu_hal_power_sleep_available());
        // Nothing of the application or of the loader's handling of it is left on the heap.
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
        size_t starting = log_index("[I][Loader] Starting Probe");
        size_t returned = log_index("[I][Loader] App returned: 7");
        size_t stopped = log_index("[I][Loader] Application stopped. Free heap: " +
                                   std::to_string(heap_before));
        EXPECT_LT(starting, returned);
        EXPECT_LT(returned, stopped);
        EXPECT_NE(stopped, SIZE_MAX);

        // Nothing runs any more.
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        EXPECT_FALSE(loader_is_locked(loader));
        tovu_string_set_str(name, "kept");
        EXPECT_FALSE(loader_get_application_name(loader, name));
        EXPECT_EQ(text(name), "kept");
        EXPECT_FALSE(loader_send_signal(loader, TovuSignalCustom, nullptr));
        EXPECT_EQ(loader_events.size(), 2u);
        tovu_string_free(name);
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Loader, LookupByNameOrIdAndItsRefusals) {
    CoreResult r = run_firmware([] {
        Loader* loader = start_loader();
        TovuString* error = tovu_string_alloc();
        struct Case {
            const char* name;
            const char* args;
            LoaderStatus status;
            const char* text;
            const char* appid; // the row that was started
        } cases[] = {
            {"Probe", "x", LoaderStatusOk, "App started", "probe"},  // display name
            {"probe", "", LoaderStatusOk, "App started", "probe"},   // id; empty args: no context
            {"PROBE", "x", LoaderStatusErrorUnknownApp, "Application \"PROBE\" not found", nullptr},
            {"Twin", nullptr, LoaderStatusOk, "App started", "twin_settings"}, // first table wins
            {"twin_apps", nullptr, LoaderStatusOk, "App started", "twin_apps"},
            {"Calm", nullptr, LoaderStatusOk, "App started", "calm"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            loader_test_app_report = {};
            bool insomnia_safe = c.appid && std::string(c.appid) == "calm";
            EXPECT_EQ(loader_start(loader, c.name, c.args, error), c.status);
            EXPECT_EQ(text(error), c.text);
            if (c.status != LoaderStatusOk) {
                EXPECT_FALSE(loader_test_app_report.ran);
                continue;
            }
            ASSERT_TRUE(wait_flag(kAppRuns));
            EXPECT_EQ(loader_test_app_report.appid, c.appid);
            EXPECT_EQ(loader_test_app_report.had_context, c.args && c.args[0]);
            EXPECT_EQ(tovu_hal_power_sleep_available(), insomnia_safe);
            stop_and_wait(loader);
            EXPECT_TRUE(tovu_hal_power_sleep_available());
        }
        EXPECT_NE(log_index("[E][Loader] Status [3]: Application \"PROBE\" not found"), SIZE_MAX);
        // Without an error string the status alone is logged.
        EXPECT_EQ(loader_start(loader, "Nothing", nullptr, nullptr), LoaderStatusErrorUnknownApp);
        EXPECT_NE(log_index("[E][Loader] Status [3]"), SIZE_MAX);
        tovu_string_free(error);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Loader, ApplicationThatRefusesToExitKeepsTheSlotUntilReaped) {
    CoreResult r = run_firmware([] {
        Loader* loader = start_loader();
        TovuString* error = tovu_string_alloc();
        ASSERT_EQ(loader_start(loader, "Stubborn", nullptr, error), LoaderStatusOk);
        ASSERT_TRUE(wait_flag(kAppRuns));
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorInternal); // it has no signal callback
        EXPECT_TRUE(loader_is_locked(loader));

        // Once it ends, the slot stays occupied until the loader has reaped it.
        tovu_thread_flags_set(loader_test_stubborn_thread, 1);
        EXPECT_EQ(loader_start(loader, "Probe", nullptr, error), LoaderStatusErrorAppStarted);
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
        Loader* loader = start_loader();
        bool locked = false;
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
        EXPECT_EQ(text(error), "Loader is locked");
        EXPECT_FALSE(loader_test_app_report.ran);
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        EXPECT_FALSE(loader_get_application_name(loader, name));
        EXPECT_FALSE(loader_send_signal(loader, TovuSignalCustom, nullptr));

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
             message.type = static_cast<LoaderMessageType>(8);
             send_raw(start_loader(), message);
         },
         "tovu_check failed"},
        {"application closed with nothing running",
         [] {
             LoaderMessage message = {};
             message.type = LoaderMessageTypeAppClosed;
             send_raw(start_loader(), message);
         },
         "tovu_check failed"},
        {"unlock without the lock marker",
         [] {
             LoaderMessage message = {};
             message.type = LoaderMessageTypeUnlock;
             send_raw(start_loader(), message);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
