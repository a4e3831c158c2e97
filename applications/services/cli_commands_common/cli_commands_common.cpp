/*
 * Runs the short shell commands that print uptime, heap figures, an echoed argument or the thread
 * table, all through standard output. Only the thread table command touches its pipe, and only to
 * notice Ctrl+C or a lost connection between two tables. It gathers the threads into one list,
 * prints that list and waits in short slices, until interrupted or after a single table. The
 * uptime command and the table's header share one clock helper, so both go on counting past the
 * 32-bit tick's wrap.
 */
#include "cli_commands_common.h"

#include "args.h"
#include "cli.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include <stdio.h>

namespace {

constexpr int32_t kTopDefaultIntervalMs = 1000;

// Seconds since start, past the wraps of the 32-bit millisecond tick.
uint64_t uptime_seconds() {
    return tovu_get_tick64() / tovu_kernel_get_tick_frequency();
}

// Waits up to `milliseconds`, checking every slice for Ctrl+C and a closed connection; true
// when either ended the wait.
bool wait_interrupted(PipeSide* pipe, uint32_t milliseconds) {
    for (;;) {
        // Checked before the remaining time, so the end of the last slice is covered too: 250 ms
        // sleeps 100, 100 and 50, with four checks.
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            return true;
        }
        if (milliseconds == 0) {
            return false;
        }
        // The smaller of the two, so the subtraction below ends exactly at 0 and never wraps the
        // unsigned count.
        const uint32_t slice =
            milliseconds < CLI_COMMAND_POLL_MS ? milliseconds : CLI_COMMAND_POLL_MS;
        tovu_delay_ms(slice);
        milliseconds -= slice;
    }
}

void top_print(TovuThreadList* list) {
    const uint64_t s = uptime_seconds();
    // Hours are not split into days here: 50 days 19 hours shows as 1219h. Each row ends by
    // erasing the rest of its line, since a shorter row may land on a longer one from the previous
    // table.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
           tovu_thread_list_size(list),
           static_cast<double>(tovu_thread_list_get_isr_time(list) * 100.0f),
           static_cast<unsigned long>(s / 3600U), static_cast<unsigned long>((s / 60U) % 60U),
           static_cast<unsigned long>(s % 60U));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < tovu_thread_list_size(list); ++i) {
        const TovuThreadListItem* item = tovu_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id,
               item->name, item->state, static_cast<int>(item->priority),
               static_cast<unsigned long>(item->stack_address),
               static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap,
               static_cast<double>(item->cpu));
    }
    // Clears the rows left below when this table has fewer threads than the last.
    printf("\033[0J");
    fflush(stdout);
}

} // namespace

void cli_command_uptime(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // For example, 93784 s gives 01d 02h 03m 04s.
    const uint64_t s = uptime_seconds();
    printf("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(s / 86400U),
           static_cast<unsigned long>((s / 3600U) % 24U), static_cast<unsigned long>((s / 60U) % 60U),
           static_cast<unsigned long>(s % 60U));
}

void cli_command_free(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    // Passed as an argument, not as the format, so a percent sign typed by the user prints as it
    // is.
    printf("%s", tovu_string_get_cstr(args));
}

void cli_command_top(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    int32_t interval = kTopDefaultIntervalMs;
    if (!args_read_int_and_trim(args, &interval)) {
        interval = kTopDefaultIntervalMs;
    }
    TovuThreadList* list = tovu_thread_list_alloc();
    for (;;) {
        tovu_thread_enumerate(list);
        // Back to the top left corner, so that each table is drawn over the one before; an
        // interval of 0 prints where the cursor stands.
        if (interval != 0) {
            printf("\033[1;1H");
        }
        top_print(list);
        // The sign is tested first, so only a positive interval reaches the unsigned cast. Both
        // ways out lead to the free below.
        if (interval <= 0 || wait_interrupted(pipe, static_cast<uint32_t>(interval))) {
            break;
        }
    }
    tovu_thread_list_free(list);
}
