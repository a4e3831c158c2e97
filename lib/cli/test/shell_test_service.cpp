// The test build's shell service: a shell on the spare serial port (USART2, 2,000,000 baud, 8N1),
// one session after another, for the terminal tests that drive it from the host.
//
// The port's receive interrupt moves bytes into a stream buffer; when that is full it turns
// itself off and leaves the rest in the port's FIFO, so a fast sender is held back, never
// dropped. The service's thread hands the bytes to the shell's pipe, and a second thread
// writes the shell's output to the port. One byte is the test's own: FS (0x1C) never reaches
// the shell; once everything before it has been read by the shell, a two-line notification is
// posted, so a test can place it exactly after the keys it typed. Four GS (0x1D) in a row hold
// the shell's output in its pipe until the next four, as a client that stops reading would
// (the GS bytes go on to the shell; a run of four is rare enough in the random-input tests).
//
// A session ends with the shell ("exit", Ctrl+D); the next one starts with the main shell's
// banner and a line with the session's number. The shell has the main registry (the record
// "cli") with two commands of the test's own: "say" prints its arguments (a thread of its own),
// "quiet" prints without the pipe as standard output (DontAttachStdio); and "sleep_until"
// waits until the kernel's tick reaches its argument, then runs the command line that follows.

#include "args.h"
#include "cli_m47.h"
#include "cli_shell.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/stream_buffer.h"
#include "tovu/core/thread.h"

#include <tovu_hal_serial.h>
#include <tovu_hal_serial_control.h>

#include <stdio.h>

#define TAG "ShellTest"

namespace {

constexpr uint32_t kBaudRate = 2000000;
constexpr size_t kRxBuffer = 1024;
constexpr size_t kPipeBuffer = 1024;
constexpr char kNotifyByte = 0x1C;
constexpr char kHoldByte = 0x1D;
constexpr unsigned kHoldRun = 4;
constexpr uint32_t kHoldPollMs = 10;

struct ShellTest {
    TovuHalSerialHandle* serial;
    TovuStreamBuffer* rx;
    volatile bool rx_paused;
    volatile bool tx_held; // the shell's output stays in its pipe
    unsigned hold_run;     // GS bytes in a row so far
    PipeSide* port_side; // the pipe's side the port is on
    TovuThread* tx_thread;
    CliShell* shell;
    unsigned session;
};

// Interrupt context.
void shell_test_rx(TovuHalSerialHandle* handle, TovuHalSerialRxEvent event, void* context) {
    (void)event;
    ShellTest* test = static_cast<ShellTest*>(context);
    while (tovu_hal_serial_rx_available(handle)) {
        if (tovu_stream_buffer_spaces_available(test->rx) == 0) {
            // Full: the rest waits in the port until the thread has made room
            test->rx_paused = true;
            tovu_hal_serial_async_rx_stop(handle);
            return;
        }
        const uint8_t byte = tovu_hal_serial_rx(handle);
        tovu_stream_buffer_send(test->rx, &byte, 1, 0);
    }
}

int32_t shell_test_tx(void* context) {
    ShellTest* test = static_cast<ShellTest*>(context);
    uint8_t buffer[256];
    for (;;) {
        while (test->tx_held && pipe_state(test->port_side) == PipeStateOpen) {
            tovu_delay_ms(kHoldPollMs);
        }
        size_t n = pipe_receive(test->port_side, buffer, 1);
        if (n == 0) {
            break; // the shell is gone and everything it sent is out
        }
        n += pipe_receive_timeout(test->port_side, buffer + 1, sizeof(buffer) - 1, 0);
        tovu_hal_serial_tx(test->serial, buffer, n, TovuWaitForever);
    }
    return 0;
}

void shell_test_motd(void* context) {
    ShellTest* test = static_cast<ShellTest*>(context);
    cli_main_motd(NULL);
    printf("DOLV Bar test shell, session %u\r\n", test->session);
}

void shell_test_say(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s", tovu_string_get_cstr(args));
}

void shell_test_quiet(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("this line goes to the log, not to the shell\r\n");
}

// "sleep_until <tick> [command line]": the command line runs right after the wait, in this
// thread, with a command of the main registry.
void shell_test_sleep_until(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    int32_t tick = 0;
    if (!args_read_int_and_trim(args, &tick) || tick < 0) {
        printf("usage: sleep_until <tick> [command line]");
        return;
    }
    TovuString* name = tovu_string_alloc();
    CliRegistryCommand command;
    const bool then = args_read_string_and_trim(args, name);
    CliRegistry* registry = static_cast<CliRegistry*>(tovu_record_open(RECORD_CLI));
    const bool known = then && cli_registry_get_command(registry, name, &command);
    tovu_record_close(RECORD_CLI);
    if (then && !known) {
        printf("sleep_until: no command %s", tovu_string_get_cstr(name));
    } else {
        const uint32_t now = tovu_get_tick();
        if (static_cast<uint32_t>(tick) > now) {
            tovu_delay_tick(static_cast<uint32_t>(tick) - now);
        }
        if (then) {
            command.execute_callback(pipe, args, command.context);
        }
    }
    tovu_string_free(name);
}

// Waits until the shell has read everything handed to it before.
void shell_test_wait_read(ShellTest* test) {
    while (pipe_state(test->port_side) == PipeStateOpen &&
           pipe_spaces_available(test->port_side) < kPipeBuffer) {
        tovu_delay_ms(1);
    }
}

// One session: bytes from the port go to the shell until it ends.
void shell_test_session(ShellTest* test, CliRegistry* registry) {
    PipeSideBundle pipe = pipe_alloc(kPipeBuffer, 1);
    test->port_side = pipe.alices_side;
    test->session++;
    test->tx_held = false;
    test->hold_run = 0;
    test->shell = cli_shell_alloc(shell_test_motd, test, pipe.bobs_side, registry, NULL);
    cli_shell_set_prompt(test->shell, "dolv");
    cli_shell_free_pipe_on_exit(test->shell);
    test->tx_thread = tovu_thread_alloc_ex("ShellTestTx", 2048, shell_test_tx, test);
    tovu_thread_start(test->tx_thread);
    cli_shell_start(test->shell);

    uint8_t buffer[64];
    while (pipe_state(test->port_side) == PipeStateOpen) {
        // Bytes end the wait at once; the timeout only bounds how late the end of a session is
        // seen, and a board that idles for hours (in virtual time) wakes rarely
        size_t n = tovu_stream_buffer_receive(test->rx, buffer, sizeof(buffer), 250);
        if (test->rx_paused && n > 0) {
            test->rx_paused = false;
            tovu_hal_serial_async_rx_start(test->serial, false);
        }
        size_t from = 0;
        for (size_t i = 0; i <= n; ++i) {
            if (i < n && buffer[i] == kHoldByte) {
                if (++test->hold_run == kHoldRun) {
                    test->hold_run = 0;
                    test->tx_held = !test->tx_held;
                }
                continue;
            }
            if (i < n) {
                test->hold_run = 0;
            }
            if (i == n || buffer[i] == kNotifyByte) {
                pipe_send(test->port_side, buffer + from, i - from);
                from = i + 1;
                if (i < n) {
                    shell_test_wait_read(test);
                    if (pipe_state(test->port_side) == PipeStateOpen) {
                        cli_shell_notification_print(test->shell,
                                                     "first line of a notification\r\nsecond line");
                    }
                }
            }
        }
    }
    cli_shell_join(test->shell);
    cli_shell_free(test->shell);
    test->shell = NULL;
    tovu_thread_join(test->tx_thread);
    tovu_thread_free(test->tx_thread);
    pipe_free(test->port_side);
    TOVU_LOG_I(TAG, "Session %u ended", test->session);
}

} // namespace

int32_t shell_test_srv(void* context);

int32_t shell_test_srv(void* context) {
    (void)context;
    static ShellTest test;
    test.serial = tovu_hal_serial_control_acquire(TovuHalSerialIdUsart2);
    tovu_check(test.serial != NULL);
    tovu_hal_serial_init(test.serial, kBaudRate);
    test.rx = tovu_stream_buffer_alloc(kRxBuffer, 1);
    tovu_hal_serial_set_callback(test.serial, NULL, shell_test_rx, &test);
    tovu_hal_serial_async_rx_start(test.serial, false);

    CliRegistry* registry = static_cast<CliRegistry*>(tovu_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "say", CliCommandFlagDefault, shell_test_say, NULL);
    cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, shell_test_quiet,
                             NULL);
    cli_registry_add_command(registry, "sleep_until", CliCommandFlagDefault,
                             shell_test_sleep_until, NULL);
    for (;;) {
        shell_test_session(&test, registry);
    }
}
