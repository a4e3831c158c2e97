// The test build's tables: the storage service (the backup volume's lock), the co-processor link
// and the bridge to its command line (device_info's second half, crypto_backup's channel), the
// loader (commands hold its record; it runs the start hook that builds the main registry), the
// shell's test service, and the general commands and crypto_backup as the firmware's command
// table has them.

#include "cli_commands_common.h"
#include "cli_m47.h"
#include "cli_registry.h"
#include "crypto_backup.h"
#include "glimmet_tables.h"
#include "intercom.h"

int32_t cli_intercom_srv(void* context);
int32_t storage_srv(void* context);
int32_t intercom_srv(void* context);
int32_t loader_srv(void* context);
int32_t shell_test_srv(void* context);

const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048,
     GlimmetInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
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
const GlimmetInternalOnStartHook GLIMMET_ON_SYSTEM_START[] = {cli_on_system_start};
const size_t GLIMMET_ON_SYSTEM_START_COUNT = 1;
const GlimmetInternalCommandApplication GLIMMET_CLI_COMMANDS[] = {
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {crypto_backup_client_command, "crypto_backup", 4096, CliCommandFlagDefault},
};
const size_t GLIMMET_CLI_COMMANDS_COUNT =
    sizeof(GLIMMET_CLI_COMMANDS) / sizeof(GLIMMET_CLI_COMMANDS[0]);
const char* const GLIMMET_AUTORUN_APP_NAME = "";
