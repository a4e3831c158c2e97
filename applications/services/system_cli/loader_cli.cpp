// The "loader" command: opens an application by name through the desktop (its transition and
// the stop of the running application apply), or asks the running one to stop.

#include "system_cli.h"

#include "args.h"
#include "desktop.h"
#include "loader.h"

#include "tovu/core/record.h"

#include <stdio.h>

namespace {

// Reads a sub-command and passes it on to another service: open goes to the desktop, kill to the
// loader. Each handler opens the service's record just for its one call and closes it afterwards,
// so nothing is kept between commands. A missing or unknown sub-command ends in this usage text.
void loader_cli_print_usage() {
    printf("Usage:\r\n");
    printf("loader <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\topen <Application Name:string>\t - Open application by name\r\n");
    printf("\tkill\t - Kill the current application\r\n");
}

void loader_cli_open(TovuString* args) {
    TovuString* name = tovu_string_alloc();
    // The name is read by the quote-aware reader so that it can contain spaces; a read that
    // succeeds but yields an empty name is refused as well.
    if (!args_read_probably_quoted_string_and_trim(args, name) || tovu_string_empty(name)) {
        printf("No application provided\r\n");
        tovu_string_free(name);
        return;
    }
    tovu_string_trim(args, " \n\r\t");
    // What is left after the name goes to the application as one string, or as null when only
    // whitespace was left. The pointer refers to the text of args, which must stay unchanged until
    // the call below is done.
    const char* app_args = tovu_string_empty(args) ? nullptr : tovu_string_get_cstr(args);
    Desktop* desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    // Only a refusal prints a line; a successful launch is silent here.
    if (!desktop_replace_current_app(desktop, tovu_string_get_cstr(name), app_args)) {
        printf("Failed to launch %s\r\n", tovu_string_get_cstr(name));
    }
    tovu_record_close(RECORD_DESKTOP);
    tovu_string_free(name);
}

void loader_cli_kill() {
    Loader* loader = static_cast<Loader*>(tovu_record_open(RECORD_LOADER));
    switch (loader_stop(loader)) {
    case LoaderStatusOk:
        printf("App stopped successfully\r\n");
        break;
    case LoaderStatusErrorAppNotRunning:
        printf("No app running\r\n");
        break;
    case LoaderStatusErrorInternal:
        printf("Failed to stop: update app to support signals\r\n");
        break;
    // Catches status values without a case of their own, so the user gets an answer for those too.
    default:
        printf("Failed to stop: unexpected loader status");
        break;
    }
    tovu_record_close(RECORD_LOADER);
}

} // namespace

void cli_command_loader(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* cmd = tovu_string_alloc();
    if (!args_read_string_and_trim(args, cmd)) {
        loader_cli_print_usage();
    } else if (tovu_string_equal_str(cmd, "open")) {
        loader_cli_open(args);
    } else if (tovu_string_equal_str(cmd, "kill")) {
        loader_cli_kill();
    } else {
        loader_cli_print_usage();
    }
    tovu_string_free(cmd);
}
