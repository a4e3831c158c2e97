// The test build's tables: the loader (commands hold its record) and the shell's test service.

#include "glimmet_tables.h"

int32_t loader_srv(void* context);
int32_t shell_test_srv(void* context);

const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {loader_srv, "LoaderSrv", "loader", 2048, GlimmetInternalApplicationFlagDefault},
    {shell_test_srv, "ShellTestSrv", "shell_test", 4096, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

const GlimmetInternalApplication GLIMMET_APPS[] = {};
const size_t GLIMMET_APPS_COUNT = 0;
const GlimmetInternalApplication GLIMMET_SYSTEM_APPS[] = {};
const size_t GLIMMET_SYSTEM_APPS_COUNT = 0;
const GlimmetInternalApplication GLIMMET_DEBUG_APPS[] = {};
const size_t GLIMMET_DEBUG_APPS_COUNT = 0;
const GlimmetInternalApplication GLIMMET_SETTINGS_APPS[] = {};
const size_t GLIMMET_SETTINGS_APPS_COUNT = 0;
const GlimmetInternalOnStartHook GLIMMET_ON_SYSTEM_START[] = {};
const size_t GLIMMET_ON_SYSTEM_START_COUNT = 0;
const GlimmetInternalCommandApplication GLIMMET_CLI_COMMANDS[] = {};
const size_t GLIMMET_CLI_COMMANDS_COUNT = 0;
const char* const GLIMMET_AUTORUN_APP_NAME = "";
