/*
 * Drives a co-processor boot loader's text menu over a serial port, either to send it a firmware
 * image or to read its version line. The receive interrupt fills a stream buffer; the event loop
 * moves those bytes into a text string, and a state machine matches prompts in it and answers each
 * one. During the upload the same text is fed to the Kermit sender, which reads the image file and
 * writes the port through two callbacks. An idle timer and a per-state deadline end a dialogue
 * that stalls. The state in which the loop stops is the result of the run.
 */
#include "sl_updater.h"

#include "intercom.h"
#include "kermit.h"
#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/stream_buffer.h"

#include "tovu_hal_power.h"
#include "tovu_hal_serial.h"
#include "tovu_hal_serial_control.h"

#include <stdlib.h>

#define TAG "SlUpdater"

// The index is not the menu character: throttle 3 picks the row that sends '5' for 115200 baud,
// and throttle 5 sends '0' for 9600.
const SlUpdaterBaudrate sl_updater_baudrate[6] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600},
};

struct SlUpdater {
    TovuEventLoop* event_loop;
    // Carries bytes from the receive interrupt to the event loop; the interrupt touches no other
    // buffer of the updater.
    TovuStreamBuffer* rx_buffer;
    // Text received but not yet matched by a state; a matched prompt is cut off together with
    // everything before it.
    TovuString* rx_string;
    TovuString* bootloader_version;
    TovuHalSerialHandle* serial_handle;
    TovuEventLoopTimer* idle_timer;
    Intercom* intercom;
    // Zero adds no waiting time: the idle timer then stays at 3 s while the verdict is awaited.
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    // Doubles as the result: a run succeeded if the loop ended with InstallSuccess here, so a
    // timeout or error just leaves the state it happened in.
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    // Allocated once with the updater, but open only during an install run; a probe leaves it
    // closed.
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Each state's deadline: a state that sees text but never its prompt (garbage at a wrong
    // rate keeps the idle timer from expiring) ends the dialogue all the same.
    TovuEventLoopTimer* state_timer;
    uint32_t baud_rate; // the port's rate in force
    uint32_t idle_ms;   // the idle timer's interval (a start is applied on the loop's next pass)
    // Set from taking the port until its release, so a progress callback that calls run, probe or
    // free on the same updater halts.
    bool running;
};

namespace {

// At 921600 baud, with 10 bits a byte, 512 bytes arrive in about 5.6 ms; if the loop is held up
// for longer during a steady stream, bytes are dropped.
constexpr size_t kRxBufferSize = 512;
// Must exceed the longest prompt, so that a prompt split between two receptions can still be
// matched once its rest arrives.
constexpr size_t kRxStringKeep = 256;
constexpr uint32_t kIdleMs = 3000;
constexpr uint32_t kPromptDeadlineMs = 10000;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kWriteTimeoutMs = 30000;
constexpr uint8_t kKermitTimeoutSeconds = 2;

// Prompts are compared byte for byte, including the line ends and the trailing space some of them
// carry, so they must equal what the boot loader prints.
const char* const kPromptEnterU = "Enter 'U'";
const char* const kPromptVersion = "BootLoader Version";
const char* const kPromptChangeBaud = "Change UART Baud Rate\r\n";
const char* const kPromptBaudList = "5 115200\r\n";
const char* const kPromptBaudDone = "Baud Rate was updated successfully!";
const char* const kPromptNextCommand = "Enter Next Command";
const char* const kPromptStackSlot = "Enter Wireless Image No(0-f)";
const char* const kPromptAppSlot = "Enter M4 Image No(1-f)";
const char* const kPromptStackSend = "Send NWP firmware(*.rps) ";
const char* const kPromptAppSend = "Send MCU firmware(*.rps)";
const char* const kVerdictSuccess = "Upgradation Successful";
const char* const kVerdictFail = "Upgradation Failed";

// Leaves bootloader_state as it is, because the caller of the run derives success or failure from
// it after the loop has ended.
void stop(SlUpdater* u) {
    TOVU_LOG_I(TAG, "Stopping event loop, state: %d", int(u->bootloader_state));
    tovu_event_loop_stop(u->event_loop);
}

// The time the line needs for `bytes` at the rate in force, in ms (rounded up).
uint32_t line_ms(const SlUpdater* u, uint32_t bytes) {
    // A byte takes 10 bits on the line: start, eight data and stop. For 18080 bytes this gives 197
    // ms at 921600 baud and 18834 ms at 9600. The product is formed in 64 bits because it would
    // overflow 32 bits above 429496 bytes. The rate must not be zero, which run_dialogue ensures
    // by setting it first.
    return uint32_t((uint64_t(bytes) * 10 * 1000 + u->baud_rate - 1) / u->baud_rate);
}

// Restarts the deadline of the state in force.
void arm_deadline(SlUpdater* u) {
    uint32_t ms = kPromptDeadlineMs;
    switch (u->bootloader_state) {
        // At 9600 baud the deadline is 3000 + 18834 = 21834 ms, so a slow line gets the time its
        // packets need.
        case Si917BootloaderStateKermitSend:
            // Renewed at each acknowledged packet: two of the longest packets and the idle time.
            ms = kIdleMs + line_ms(u, 2 * (9024 + 16));
            break;
        // With a 60 s install timeout this is 64 s, one second more than the 3 s and 60 s the idle
        // timer grants in turn, so on a silent line the idle timer ends the wait first.
        case Si917BootloaderStateWaitInstall:
            ms = kIdleMs + uint32_t(u->install_timeout_seconds) * 1000 + 1000;
            break;
        // Reached through set_state by a successful probe, which then lingers for at most these 3
        // s.
        case Si917BootloaderStateInstallSuccess:
        case Si917BootloaderStateInstallFail:
            ms = kIdleMs;
            break;
        default:
            break;
    }
    tovu_event_loop_timer_start(u->state_timer, ms);
}

// Assigning the state directly would leave the previous state's deadline running; that is
// acceptable only where the loop is stopped right afterwards, as with the install verdict.
void set_state(SlUpdater* u, Si917BootloaderState state) {
    u->bootloader_state = state;
    arm_deadline(u);
}

void send_char(SlUpdater* u, char c) {
    uint8_t b = uint8_t(c);
    // A failed write is only logged. The expected prompt then does not come, and one of the two
    // timers ends the dialogue.
    if (tovu_hal_serial_tx(u->serial_handle, &b, 1, kWriteTimeoutMs) != 1) {
        TOVU_LOG_E(TAG, "Write failed");
    }
}

// Whether the received text holds `prompt`; if so, the text up to its end is dropped.
bool take_prompt(SlUpdater* u, const char* prompt) {
    size_t at = tovu_string_search_str(u->rx_string, prompt, 0);
    if (at == TOVU_STRING_FAILURE) {
        return false;
    }
    size_t n = 0;
    while (prompt[n] != '\0') {
        ++n;
    }
    // Keeps what follows the prompt, since the next prompt may already be there. For "xxEnter
    // 'U'yy" the prompt is found at 2 and is 9 long, so "yy" remains.
    tovu_string_right(u->rx_string, at + n);
    return true;
}

// Asks for the chosen rate, moves the port to it and then tunes the port to the rate the boot
// loader really uses. Called once the rate list has arrived.
void change_baud_rate(SlUpdater* u) {
    const SlUpdaterBaudrate& row = sl_updater_baudrate[u->baud_throttle];
    char request[2] = {row.menu_character, '\0'};
    send_char(u, row.menu_character);
    TOVU_LOG_I(TAG, "UART Baud Rate speed request sent: %s", request);
    // The request leaves at the old rate before the port changes.
    tovu_hal_serial_tx_wait_complete(u->serial_handle, kWriteTimeoutMs);
    tovu_hal_serial_set_baud_rate(u->serial_handle, row.baud_rate);
    u->baud_rate = tovu_hal_serial_get_baud_rate(u->serial_handle);
    TOVU_LOG_I(TAG, "Reference baud set %ld", long(u->baud_rate));
    // 'U' is 0x55, whose alternating bits make a rate measurable. The port then waits up to 13 s
    // for such a byte from the other side.
    send_char(u, 'U');
    if (tovu_hal_serial_set_auto_baud_rate(u->serial_handle, TovuHalSerialAutoBaudRateMode0x55Frame,
                                           kAutoBaudTimeoutMs)) {
        // Read back because the measured rate may differ from the nominal one, and line_ms
        // computes its times from this field. If the measurement fails, the rate read after the
        // nominal setting stays in force.
        u->baud_rate = tovu_hal_serial_get_baud_rate(u->serial_handle);
        TOVU_LOG_I(TAG, "Baud rate auto set %ld", long(u->baud_rate));
    } else {
        TOVU_LOG_E(TAG, "Baud rate auto set failed");
    }
}

// Feeds the sender byte by byte while it is active, so that text after its last packet (the
// verdict) stays for the next state.
void kermit_send_step(SlUpdater* u) {
    // Points into rx_string, so the string must not change before the loop is done; the error path
    // resets it but returns at once.
    const char* text = tovu_string_get_cstr(u->rx_string);
    size_t size = tovu_string_size(u->rx_string);
    size_t used = 0;
    while (used < size && kermit_is_active(u->kermit)) {
        // The counter moves when an acknowledgement makes the sender emit its next packet.
        // Comparing for inequality also covers the wrap from 63 to 0. Stray bytes do not move it
        // and so do not extend the deadline.
        uint8_t seq = u->kermit->seq_counter;
        if (!kermit_feed_serial_data(u->kermit, reinterpret_cast<const uint8_t*>(text + used), 1)) {
            TOVU_LOG_E(TAG, "Kermit error");
            tovu_string_reset(u->rx_string);
            // The state stays KermitSend, so the run reports failure; the transfer is not resumed.
            stop(u);
            return;
        }
        ++used;
        if (u->kermit->seq_counter != seq) {
            arm_deadline(u); // a packet was acknowledged and the next one sent
        }
    }
    // Drops exactly the bytes the sender took. While the upload goes on that is all of them; after
    // its end the remainder may already hold the verdict.
    tovu_string_right(u->rx_string, used);
    if (!kermit_is_active(u->kermit)) {
        TOVU_LOG_I(TAG, "Kermit upload complete");
        if (u->progress_callback != nullptr) {
            u->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0,
                                 u->progress_callback_context);
        }
        set_state(u, Si917BootloaderStateWaitInstall);
    }
}

// One step of the dialogue on the text received so far; true when a state that waits for a
// prompt took one, so that the text after it is looked at by the next state.
bool step(SlUpdater* u) {
    switch (u->bootloader_state) {
        case Si917BootloaderStateInit:
            if (!take_prompt(u, kPromptEnterU)) {
                return false;
            }
            send_char(u, 'U');
            TOVU_LOG_I(TAG, "Leader sent: %c", 'U');
            set_state(u, Si917BootloaderStateBoot);
            return true;
        case Si917BootloaderStateBoot:
            // A probe ends here, before the rate menu, so it stays at 115200 baud and leaves the
            // throttle unused.
            if (u->bootloader_mode == Si917BootloaderModeProbe) {
                size_t at = tovu_string_search_str(u->rx_string, kPromptVersion, 0);
                if (at == TOVU_STRING_FAILURE) {
                    return false;
                }
                size_t cr = tovu_string_search_char(u->rx_string, '\r', at);
                // The version line has not arrived completely; the text is kept and searched again
                // on the next reception.
                if (cr == TOVU_STRING_FAILURE) {
                    return false;
                }
                // Copies from the prompt up to but not including the carriage return: with the
                // prompt at 4 and the return at 30, 26 characters are stored.
                tovu_string_set_n(u->bootloader_version, u->rx_string, at, cr - at);
                tovu_string_reset(u->rx_string);
                TOVU_LOG_I(TAG, "Probe success");
                // The loop is not stopped here. It runs on until the idle timer or the 3 s
                // deadline fires, and the state then tells the caller that the probe succeeded.
                set_state(u, Si917BootloaderStateInstallSuccess);
                return false;
            }
            if (!take_prompt(u, kPromptChangeBaud)) {
                return false;
            }
            send_char(u, 'b');
            TOVU_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
            set_state(u, Si917BootloaderStateChangeBaudRate);
            return true;
        case Si917BootloaderStateChangeBaudRate:
            if (!take_prompt(u, kPromptBaudList)) {
                return false;
            }
            change_baud_rate(u);
            tovu_string_reset(u->rx_string); // what came at the old rate
            set_state(u, Si917BootloaderStateChangeBaudRateNewLeader);
            return false;
        case Si917BootloaderStateChangeBaudRateNewLeader:
            if (!take_prompt(u, kPromptBaudDone)) {
                // Sent again at each reception that lacks the confirmation, so the boot loader
                // gets further leaders at the new rate. The state's deadline is not renewed by
                // this and bounds the repetition to 10 s.
                send_char(u, 'U');
                TOVU_LOG_I(TAG, "New Leader sent: %c", 'U');
                return false;
            }
            TOVU_LOG_I(TAG, "BL baud rate set to %ld", long(u->baud_rate));
            set_state(u, Si917BootloaderStateSetImageType);
            return true;
        case Si917BootloaderStateSetImageType: {
            if (!take_prompt(u, kPromptNextCommand)) {
                return false;
            }
            // Blocks the loop, but the receive interrupt keeps filling the stream buffer
            // meanwhile.
            tovu_delay_ms(10);
            char c = u->is_stack_image ? 'B' : '4';
            send_char(u, c);
            TOVU_LOG_I(TAG, "Image type set to: %c", c);
            set_state(u, Si917BootloaderStateSetImageSlot);
            return true;
        }
        case Si917BootloaderStateSetImageSlot: {
            if (!take_prompt(u, u->is_stack_image ? kPromptStackSlot : kPromptAppSlot)) {
                return false;
            }
            // The first number of each range the prompts offer: 0-f for the wireless image, 1-f
            // for the M4 image.
            char c = u->is_stack_image ? '0' : '1';
            send_char(u, c);
            TOVU_LOG_I(TAG, "Image slot set to: %c", c);
            set_state(u, Si917BootloaderStateKermitInit);
            return true;
        }
        case Si917BootloaderStateKermitInit:
            if (!take_prompt(u, u->is_stack_image ? kPromptStackSend : kPromptAppSend)) {
                return false;
            }
            TOVU_LOG_W(TAG, "Kermit init");
            // Leftover menu text must not reach the Kermit sender, which would take it as packet
            // bytes.
            tovu_string_reset(u->rx_string);
            set_state(u, Si917BootloaderStateKermitSend);
            if (!kermit_start(u->kermit, kKermitTimeoutSeconds)) {
                TOVU_LOG_E(TAG, "Kermit error");
                stop(u);
            }
            return false;
        case Si917BootloaderStateKermitSend:
            kermit_send_step(u);
            // True once the upload has finished, so that a verdict received together with the last
            // acknowledgement is examined in the same pass.
            return u->bootloader_state == Si917BootloaderStateWaitInstall;
        case Si917BootloaderStateWaitInstall:
            if (take_prompt(u, kVerdictSuccess)) {
                TOVU_LOG_W(TAG, "Install success");
                u->bootloader_state = Si917BootloaderStateInstallSuccess;
                stop(u);
            } else if (take_prompt(u, kVerdictFail)) {
                TOVU_LOG_E(TAG, "Install failed");
                u->bootloader_state = Si917BootloaderStateInstallFail;
                stop(u);
            }
            return false;
        case Si917BootloaderStateChangeBaudRateSuccess:
        case Si917BootloaderStateInstallSuccess:
        case Si917BootloaderStateInstallFail:
            // Discards what arrives while a finished probe waits for its timer.
            tovu_string_reset(u->rx_string);
            return false;
        default:
            TOVU_LOG_E(TAG, "Invalid state: %d", int(u->bootloader_state));
            stop(u);
            return false;
    }
}

void on_rx(TovuEventLoopObject, void* context) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    // Any received byte counts as life, garbage included; the state deadline covers a line that
    // talks without making progress.
    tovu_event_loop_timer_start(u->idle_timer, u->idle_ms);
    uint8_t chunk[64];
    size_t n;
    while ((n = tovu_stream_buffer_receive(u->rx_buffer, chunk, sizeof chunk, 0)) != 0) {
        for (size_t i = 0; i < n; ++i) {
            if (chunk[i] != 0) { // the text holds no NUL; no prompt or packet has one
                tovu_string_push_back(u->rx_string, char(chunk[i]));
            }
        }
    }
    // One reception can hold several prompts, so states are stepped until one finds nothing to
    // take. A stopped dialogue returns false as well, which ends the loop.
    while (step(u)) {
    }
    size_t size = tovu_string_size(u->rx_string);
    // Trimmed only after the states have looked at the text, so a long burst cannot lose a prompt
    // that had arrived whole.
    if (size > kRxStringKeep) {
        tovu_string_right(u->rx_string, size - kRxStringKeep);
    }
}

void on_idle(void* context) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    uint32_t install_ms = uint32_t(u->install_timeout_seconds) * 1000;
    // The first silence of 3 s in WaitInstall is no failure: the interval is changed to the
    // install timeout and the wait goes on. The next expiry finds the interval already changed and
    // stops the loop.
    if (u->bootloader_state == Si917BootloaderStateWaitInstall && install_ms != 0 &&
        u->idle_ms != install_ms) {
        u->idle_ms = install_ms;
        tovu_event_loop_timer_start(u->idle_timer, install_ms);
        TOVU_LOG_I(TAG, "Setting install timeout to %d seconds", int(u->install_timeout_seconds));
        return;
    }
    TOVU_LOG_W(TAG, "Watchdog expired");
    stop(u);
}

void on_deadline(void* context) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    // For a finished probe this is a normal end, so no warning is logged.
    if (u->bootloader_state != Si917BootloaderStateInstallSuccess) {
        TOVU_LOG_W(TAG, "No progress in state %d before its deadline", int(u->bootloader_state));
    }
    stop(u);
}

// Receive interrupt: every byte into the stream buffer without waiting (dropped when full).
void on_serial_rx(TovuHalSerialHandle* handle, TovuHalSerialRxEvent event, void* context) {
    (void)event;
    SlUpdater* u = static_cast<SlUpdater*>(context);
    while (tovu_hal_serial_rx_available(handle)) {
        uint8_t b = tovu_hal_serial_rx(handle);
        tovu_stream_buffer_send(u->rx_buffer, &b, 1, 0);
    }
}

size_t kermit_read(void* context, uint8_t* buffer, size_t size) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    uint32_t n = storage_file_read(u->firmware_file, buffer, uint32_t(size));
    // At the end of the file nothing is read and no progress is reported.
    if (n != 0 && u->progress_callback != nullptr) {
        uint64_t position = storage_file_tell(u->firmware_file);
        uint64_t total = storage_file_size(u->firmware_file);
        // Adding one to the size avoids a division by zero and keeps the value below 100. For a
        // file of 10240 bytes it gives 44 after 4512 bytes and 99 at the end. It counts bytes read
        // from the file, so it runs ahead of what the receiver has acknowledged.
        u->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING,
                             uint8_t(position * 100 / (total + 1)), u->progress_callback_context);
    }
    return n;
}

size_t kermit_send(void* context, const uint8_t* data, size_t size) {
    SlUpdater* u = static_cast<SlUpdater*>(context);
    TOVU_LOG_T(TAG, "Sending %d bytes", int(size));
    // The line time is added so that a long packet at a low rate does not use up the fixed limit:
    // 9040 bytes at 9600 baud get 30000 + 9417 ms.
    return tovu_hal_serial_tx(u->serial_handle, data, size, kWriteTimeoutMs + line_ms(u, size));
}

// The order must follow kermit_io_t: the file read first, then the line write.
const kermit_io_t kKermitIo = {kermit_read, kermit_send};

// The dialogue on the acquired port, in `mode`.
void run_dialogue(SlUpdater* u, Si917BootloaderMode mode, uint8_t throttle) {
    u->bootloader_mode = mode;
    // The table has six rows, so throttle 6, which the public functions accept, means the slowest
    // row.
    u->baud_throttle = throttle > 5 ? 5 : throttle;
    kermit_reset_state(u->kermit);
    tovu_string_reset(u->rx_string);
    uint8_t drop[64];
    // Bytes may be left from an earlier run, since its interrupt stayed on for a while after the
    // loop had ended; they could pass for prompts of this one.
    while (tovu_stream_buffer_receive(u->rx_buffer, drop, sizeof drop, 0) != 0) {
    }
    u->idle_ms = kIdleMs;
    tovu_event_loop_timer_start(u->idle_timer, u->idle_ms);
    u->baud_rate = 115200;
    set_state(u, Si917BootloaderStateInit);

    u->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    // Must precede the reset, as the co-processor cannot serve its normal link while it is in the
    // boot loader.
    intercom_error_handling_disable(u->intercom);

    tovu_hal_serial_init(u->serial_handle, u->baud_rate);
    tovu_hal_serial_set_callback(u->serial_handle, nullptr, on_serial_rx, u);
    tovu_hal_serial_async_rx_start(u->serial_handle, false);
    tovu_event_loop_subscribe_stream_buffer(u->event_loop, u->rx_buffer, TovuEventLoopEventIn,
                                            on_rx, u);

    // Reception and the subscription are already in place, so the boot loader's first prompt is
    // not missed.
    tovu_hal_power_reset_917(true);
    send_char(u, '\0');

    // Blocks until stop is called from a prompt handler or a timer; everything below undoes the
    // setup whatever the outcome was.
    tovu_event_loop_run(u->event_loop);

    tovu_event_loop_unsubscribe(u->event_loop, u->rx_buffer);
    tovu_event_loop_timer_stop(u->idle_timer);
    tovu_event_loop_timer_stop(u->state_timer);
    // Restarts the co-processor into its application, before error handling on the link is turned
    // on again.
    tovu_hal_power_reset_917(false);
    intercom_error_handling_enable(u->intercom);
    tovu_record_close(RECORD_INTERCOM);
    u->intercom = nullptr;
    tovu_hal_serial_async_rx_stop(u->serial_handle);
    // The callback holds a pointer to the updater, so it is removed before the port is released.
    tovu_hal_serial_set_callback(u->serial_handle, nullptr, nullptr, nullptr);
}

// Takes USART2 for the run; false (nothing touched) while someone else holds it.
bool acquire_port(SlUpdater* u) {
    u->serial_handle = tovu_hal_serial_control_acquire(TovuHalSerialIdUsart2);
    if (u->serial_handle == nullptr) {
        TOVU_LOG_E(TAG, "USART2 is in use: another update runs");
        return false;
    }
    return true;
}

void release_port(SlUpdater* u) {
    tovu_hal_serial_control_release(u->serial_handle);
    u->serial_handle = nullptr;
}

} // namespace

SlUpdater* sl_updater_alloc(void) {
    // Zeroed memory means no progress callback and not running.
    SlUpdater* u = static_cast<SlUpdater*>(calloc(1, sizeof(SlUpdater)));
    TOVU_LOG_I(TAG, "Starting");
    u->event_loop = tovu_event_loop_alloc();
    u->rx_buffer = tovu_stream_buffer_alloc(kRxBufferSize, 1);
    u->rx_string = tovu_string_alloc();
    u->bootloader_version = tovu_string_alloc();
    // Periodic, unlike the state deadline, which fires once for each start.
    u->idle_timer =
        tovu_event_loop_timer_alloc(u->event_loop, on_idle, TovuEventLoopTimerTypePeriodic, u);
    u->state_timer =
        tovu_event_loop_timer_alloc(u->event_loop, on_deadline, TovuEventLoopTimerTypeOnce, u);
    u->storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    u->firmware_file = storage_file_alloc(u->storage);
    u->kermit = kermit_alloc(&kKermitIo, u);
    return u;
}

void sl_updater_free(SlUpdater* updater) {
    tovu_check(updater != nullptr);
    tovu_check(!updater->running);
    kermit_free(updater->kermit);
    storage_file_free(updater->firmware_file);
    tovu_record_close(RECORD_STORAGE);
    // Both timers were made on the event loop and are therefore freed before it.
    tovu_event_loop_timer_free(updater->idle_timer);
    tovu_event_loop_timer_free(updater->state_timer);
    tovu_event_loop_free(updater->event_loop);
    tovu_stream_buffer_free(updater->rx_buffer);
    tovu_string_free(updater->rx_string);
    tovu_string_free(updater->bootloader_version);
    free(updater);
    TOVU_LOG_I(TAG, "Stopped");
}

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback,
                                      void* context) {
    tovu_check(updater != nullptr);
    // Called from the dialogue's own thread, so a slow callback delays the handling of received
    // bytes. Null turns reporting off.
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

bool sl_updater_run(SlUpdater* updater, const char* path, bool stack_image,
                    uint8_t install_timeout_seconds, uint8_t throttle) {
    tovu_check(updater != nullptr);
    tovu_check(path != nullptr);
    tovu_check(throttle <= 6);
    tovu_check(!updater->running);
    if (!acquire_port(updater)) {
        return false;
    }
    updater->running = true;
    // Opened before the co-processor is reset, so a wrong path fails without disturbing it.
    if (!storage_file_open(updater->firmware_file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "Failed to open firmware file");
        release_port(updater);
        updater->running = false;
        return false;
    }
    updater->is_stack_image = stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    run_dialogue(updater, Si917BootloaderModeDefault, throttle);
    storage_file_close(updater->firmware_file);
    release_port(updater);
    updater->running = false;
    return updater->bootloader_state == Si917BootloaderStateInstallSuccess;
}

bool sl_update_probe(SlUpdater* updater, uint8_t throttle, TovuString* version) {
    tovu_check(updater != nullptr);
    tovu_check(version != nullptr);
    tovu_check(throttle <= 6);
    tovu_check(!updater->running);
    if (!acquire_port(updater)) {
        return false;
    }
    updater->running = true;
    // Cleared so that an earlier probe's text cannot remain.
    tovu_string_reset(updater->bootloader_version);
    run_dialogue(updater, Si917BootloaderModeProbe, throttle);
    release_port(updater);
    updater->running = false;
    bool ok = updater->bootloader_state == Si917BootloaderStateInstallSuccess;
    // On failure the caller's string is left untouched.
    if (ok) {
        tovu_string_set(version, updater->bootloader_version);
    }
    return ok;
}
