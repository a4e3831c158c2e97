/*
 * Boots the firmware on simulated hardware in a forked child and can collect its log as plain
 * text. boot_board stores the options, and the child attaches the models, runs the test's hooks
 * and enters Reset_Handler. What the child captures stays in its own memory, so the log has to be
 * examined there.
 */
#include "board_boot.h"

#include "dolv/bench/bench.h"
#include "dolv/coproc/coproc.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/console.h"
#include "dolv/sim/flash.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/system.h"

#include "tovu/core/log.h"

#include <stm32u5xx.h>

extern "C" void Reset_Handler(void);

namespace dolv::test {

namespace {

std::string log_text;
// Kept between calls, so a colour sequence split over two writes is still removed whole.
bool in_escape = false;

void capture(const uint8_t* data, size_t size, void*) {
    for (size_t i = 0; i < size; ++i) {
        char c = char(data[i]);
        if (in_escape) {
            // The closing m is dropped as well: ESC[31mHi leaves Hi.
            in_escape = c != 'm';
        } else if (c == '\033') {
            in_escape = true;
        } else {
            log_text.push_back(c);
        }
    }
}

// The options of the board being booted: the child runs them after run_on_core has forked.
BoardOptions pending;

} // namespace

CoreResult boot_board(const BoardOptions& options) {
    pending = options;
    CoreOptions core;
    core.mode = options.mode;
    core.timeout_seconds = options.timeout_seconds;
    return run_on_core(
        [] {
            // Runs before any model exists; after_chips runs once the chips and the card are
            // attached.
            if (pending.before_models) {
                pending.before_models();
            }
            sim::attach_system_models();
            sim::attach_board_chips();
            // Without an image, no card is inserted.
            if (!pending.card_image.empty()) {
                sim::CardConfig card;
                card.kind = sim::CardKind::SdHigh;
                card.bytes = pending.card_bytes;
                sim::attach_sdmmc(card).insert_card(card, pending.card_image);
            }
            if (pending.after_chips) {
                pending.after_chips();
            }
            // Past its first start: the option bytes are fixed, so the board boots without the
            // one reset of a new chip.
            sim::flash_set_option_bytes(sim::kFlashOptrFactory & ~FLASH_OPTR_PA15_PUPEN);
            if (pending.console) {
                sim::ConsoleOptions console;
                console.output_fd = 1;
                sim::attach_console(sim::UsartPort::Usart6, console);
            }
            if (pending.coprocessor) {
                coproc::attach_coprocessor().set_sync_answers(pending.coprocessor_sync_answers);
            }
            bench::add_board_commands();
            // Comes last, since the firmware expects its hardware from the first instruction.
            Reset_Handler();
        },
        core);
}

void capture_log() {
    tovu_log_add_handler(TovuLogHandler{capture, nullptr});
}

std::string& captured_log() {
    return log_text;
}

} // namespace dolv::test
