// The tables of the test build dolv-sim-shell: the firmware's services in their order, with the
// test shell's service last (a shell on the spare serial port), the interval timer, the start
// hooks and the command table's rows as the firmware has them.

#include "cli_commands_common.h"
#include "cli_m47.h"
#include "cli_registry.h"
#include "glimmet_tables.h"

// Constant tables and their counts, with no code that runs here. Each array is paired with a
// count, so a reader can walk it without an end marker. A service or application row joins an
// entry function to two strings, a number and a flag. The entry functions are declared by hand, so
// each declaration has to agree with a definition elsewhere. A differing parameter list normally
// shows up as a link error, but a differing return type can link unnoticed.
int32_t l10n_srv(void* context);
int32_t cli_intercom_srv(void* context);
int32_t storage_srv(void* context);
int32_t usb_srv(void* context);
int32_t intercom_srv(void* context);
int32_t power_srv_app(void* context);
int32_t supervisor_srv(void* context);
int32_t input_srv(void* context);
int32_t back_display_srv(void* context);
int32_t front_display_srv(void* context);
int32_t light_sensor_srv(void* context);
int32_t audio_srv(void* context);
int32_t loader_srv(void* context);
int32_t status_lights_srv(void* context);
int32_t ble_srv(void* context);
int32_t gui_srv(void* context);
int32_t lottie_srv(void* context);
int32_t status_bar_srv(void* context);
int32_t desktop_srv(void* context);
int32_t matter_srv(void* context);
int32_t dolv_app(void* context);
int32_t shell_test_srv(void* context);
// Hooks take no context and return nothing, unlike the entry functions above, so the two kinds
// cannot be swapped between tables.
void network_on_system_start(void);

// Rows are filled by position: a field added or moved in the struct shifts the meaning of each
// value here. A new service also needs its declaration above, and its place in the list matters
// because the array keeps the order as written.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {l10n_srv, "L10nSrv", "l10n", 2048, GlimmetInternalApplicationFlagDefault},
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {usb_srv, "USBSrv", "usb_srv", 4096, GlimmetInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, GlimmetInternalApplicationFlagDefault},
    {supervisor_srv, "Supervisor", "supervisor", 4096, GlimmetInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, GlimmetInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, GlimmetInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, GlimmetInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, GlimmetInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, GlimmetInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, GlimmetInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024, GlimmetInternalApplicationFlagDefault},
    {ble_srv, "BleSrv", "ble", 2048, GlimmetInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, GlimmetInternalApplicationFlagDefault},
    {lottie_srv, "LottieSrv", "lottie", 32768, GlimmetInternalApplicationFlagDefault},
    {status_bar_srv, "StatusBarSrv", "status_bar", 2048, GlimmetInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, GlimmetInternalApplicationFlagDefault},
    {matter_srv, "MatterSrv", "matter", 4096, GlimmetInternalApplicationFlagDefault},
    {shell_test_srv, "ShellTestSrv", "shell_test", 4096, GlimmetInternalApplicationFlagDefault},
};
// Derived from the array, so it follows added or removed rows: the 21 rows above give 21. The
// division works only where the full array is visible, not through a pointer to it.
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

const GlimmetInternalApplication GLIMMET_APPS[] = {
    {dolv_app, "Dolv", "dolv", 4096, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_APPS_COUNT = sizeof(GLIMMET_APPS) / sizeof(GLIMMET_APPS[0]);
// An empty initializer makes an array of no elements, which GCC and Clang accept as an extension.
// There is no element 0 to read, so a reader must go by the count.
const GlimmetInternalApplication GLIMMET_SYSTEM_APPS[] = {};
// Written by hand, unlike the computed counts: a row added to the array stays uncounted until this
// number changes too. The same holds for the debug and settings tables below.
const size_t GLIMMET_SYSTEM_APPS_COUNT = 0;
const GlimmetInternalApplication GLIMMET_DEBUG_APPS[] = {};
const size_t GLIMMET_DEBUG_APPS_COUNT = 0;
const GlimmetInternalApplication GLIMMET_SETTINGS_APPS[] = {};
const size_t GLIMMET_SETTINGS_APPS_COUNT = 0;
// cli_on_system_start is placed before network_on_system_start. cli_socket_on_system_start is not
// listed, so this table does not itself start the listener on port 23.
const GlimmetInternalOnStartHook GLIMMET_ON_SYSTEM_START[] = {cli_on_system_start,
                                                              network_on_system_start};
const size_t GLIMMET_ON_SYSTEM_START_COUNT =
    sizeof(GLIMMET_ON_SYSTEM_START) / sizeof(GLIMMET_ON_SYSTEM_START[0]);
// The string is given separately from the function, so renaming a handler leaves its command name
// unchanged. The handlers are not declared above and must come from the included headers.
const GlimmetInternalCommandApplication GLIMMET_CLI_COMMANDS[] = {
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
};
const size_t GLIMMET_CLI_COMMANDS_COUNT =
    sizeof(GLIMMET_CLI_COMMANDS) / sizeof(GLIMMET_CLI_COMMANDS[0]);
// The second const fixes the pointer as well as the text. In C++ such a constant is private to its
// source file unless an earlier declaration makes it extern, and the same goes for the const
// tables and counts above.
const char* const GLIMMET_AUTORUN_APP_NAME = "";
