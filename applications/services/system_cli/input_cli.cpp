// The "input" command: prints the key events as they come, or injects one as if the input
// service had produced it.

#include "system_cli.h"

#include "args.h"
#include "input.h"

#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <atomic>
#include <stdio.h>

namespace {

// Reads a sub-command and then works on the input event record: dump subscribes to it and prints
// what arrives, send publishes one event to it. In a dump the events cross threads through a
// fixed-size queue, filled by the callback in the publisher's thread and emptied by the command's
// own loop. The only other shared state is an atomic count of the events that found the queue
// full. The queue has to exist before the subscription and outlive it, so set-up and tear-down run
// in opposite orders.
constexpr uint32_t kDumpWaitMs = 100;

void input_cli_print_usage() {
    printf("Usage: input <command>\r\n");
    printf("Commands:\r\n");
    printf("\tdump - Dumps incoming input events\r\n");
    printf("\tsend <key> <type> - Inject input\r\n");
}

struct DumpContext {
    // Its slots are sized for an InputEvent, so the record must publish messages of exactly that
    // type.
    TovuMessageQueue* queue;
    // Raised in the publisher's thread and cleared in the command's, hence atomic; relaxed order
    // is enough because no other data is handed over through it.
    std::atomic<uint32_t> dropped;
};

// In the thread that publishes (the input service's): never waits, so that a client that
// stops reading cannot stop the keys of every application.
void input_cli_dump_callback(const void* message, void* context) {
    DumpContext* dump = static_cast<DumpContext*>(context);
    // A timeout of 0 makes a full queue fail at once; the new event is then counted and lost,
    // while those already queued stay.
    if (tovu_message_queue_put(dump->queue, message, 0) != TovuStatusOk) {
        dump->dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void input_cli_dump(PipeSide* pipe) {
    DumpContext dump;
    dump.queue = tovu_message_queue_alloc(INPUT_CLI_DUMP_QUEUE_SIZE, sizeof(InputEvent));
    dump.dropped.store(0);
    TovuPubSub* events = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
    // The callback gets a pointer into this stack frame, so the function must not return while the
    // subscription stands.
    TovuPubSubSubscription* subscription =
        tovu_pubsub_subscribe(events, input_cli_dump_callback, &dump);
    printf("Press CTRL+C to stop\r\n");
    fflush(stdout);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Read and cleared in one step, so a drop that happens during the printing is not lost:
        // after 3 drops this prints 3, and one more meanwhile is reported as 1 in the next pass.
        const uint32_t dropped = dump.dropped.exchange(0, std::memory_order_relaxed);
        if (dropped != 0) {
            printf("%lu events dropped: the output is read too slowly\r\n",
                   static_cast<unsigned long>(dropped));
        }
        InputEvent event;
        // The wait is bounded so that, with no key pressed, the loop still looks for Ctrl+C or a
        // broken pipe about every 100 ms.
        if (tovu_message_queue_get(dump.queue, &event, kDumpWaitMs) == TovuStatusOk) {
            printf("key: %s type: %s\r\n", input_get_key_name(event.key),
                   input_get_type_name(event.type));
            fflush(stdout);
        }
    }
    // Unsubscribing comes first: a callback that ran after the queue was freed would write to
    // freed memory.
    tovu_pubsub_unsubscribe(events, subscription);
    tovu_record_close(RECORD_INPUT_EVENTS);
    tovu_message_queue_free(dump.queue);
}

// The index of the name that `word` equals exactly, or `count` for none.
template <typename Name>
unsigned input_cli_find(const TovuString* word, unsigned count, Name name) {
    for (unsigned i = 0; i < count; ++i) {
        if (tovu_string_equal_str(word, name(i))) {
            return i;
        }
    }
    return count;
}

void input_cli_send(TovuString* args) {
    TovuString* key_name = tovu_string_alloc();
    TovuString* type_name = tovu_string_alloc();
    // Both words must be present and nothing may follow them, so a third word leads to the usage
    // text instead of being ignored.
    const bool read = args_read_string_and_trim(args, key_name) &&
                      args_read_string_and_trim(args, type_name) && tovu_string_empty(args);
    const unsigned key_count = InputKeyMAX;
    const unsigned type_count = InputTypeMAX;
    // Starts at the value input_cli_find returns for no match, so a failed read and an unknown
    // name take the same path to the usage text.
    unsigned key = key_count;
    unsigned type = type_count;
    if (read) {
        key = input_cli_find(key_name, key_count, [](unsigned i) {
            return input_get_key_name(static_cast<InputKey>(i));
        });
        type = input_cli_find(type_name, type_count, [](unsigned i) {
            return input_get_type_name(static_cast<InputType>(i));
        });
    }
    if (key == key_count || type == type_count) {
        input_cli_print_usage();
    } else {
        InputEvent event = {static_cast<InputKey>(key), static_cast<InputType>(type), 0, 0};
        TovuPubSub* events = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
        tovu_pubsub_publish(events, &event);
        tovu_record_close(RECORD_INPUT_EVENTS);
    }
    tovu_string_free(type_name);
    tovu_string_free(key_name);
}

} // namespace

void cli_command_input(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    TovuString* cmd = tovu_string_alloc();
    if (!args_read_string_and_trim(args, cmd)) {
        input_cli_print_usage();
    } else if (tovu_string_equal_str(cmd, "dump")) {
        input_cli_dump(pipe);
    } else if (tovu_string_equal_str(cmd, "send")) {
        input_cli_send(args);
    } else {
        input_cli_print_usage();
    }
    tovu_string_free(cmd);
}
