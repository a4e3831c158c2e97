// The tables the loader's tests start from: one service, the loader; applications in every
// table, with a name found in two tables; three start hooks. LOADER_TEST_AUTORUN names the
// application started automatically.

#include "loader.h"
#include "loader_test_util.h"

#include "glimmet_tables.h"

#include "tovu/core/record.h"

#ifndef LOADER_TEST_AUTORUN
#define LOADER_TEST_AUTORUN ""
#endif

std::vector<std::string> loader_test_hooks_seen;

namespace {

void hook_report(const char* what) {
    loader_test_hooks_seen.push_back(std::string(what) + " in " +
                                     tovu_thread_get_name(tovu_thread_get_current_id()) + " as " +
                                     tovu_thread_get_appid(tovu_thread_get_current_id()));
}

} // namespace

// The first two hooks each wait for the other's record: both return only because they run at
// the same time.
void first_on_system_start(void) {
    hook_report("first");
    tovu_record_create("first_hook", &loader_test_hooks_seen);
    tovu_record_open("second_hook");
    tovu_record_close("second_hook");
    loader_test_hooks_seen.push_back("first returns");
}
void second_on_system_start(void) {
    hook_report("second");
    tovu_record_create("second_hook", &loader_test_hooks_seen);
    tovu_record_open("first_hook");
    tovu_record_close("first_hook");
    loader_test_hooks_seen.push_back("second returns");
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
    {loader_test_stubborn_app, "Stubborn", "stubborn", 2048, GlimmetInternalApplicationFlagDefault},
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

const char* const GLIMMET_AUTORUN_APP_NAME = LOADER_TEST_AUTORUN;
