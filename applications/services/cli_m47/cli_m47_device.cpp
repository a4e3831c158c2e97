// The commands of the main registry that reach the board's hardware and services directly:
// audio, display, status_lights, light_sensor, date and sl_cli, and the bridge function that
// runs one command on the co-processor's own command line.

#include "cli_m47.h"

#include "args.h"
#include "audio.h"
#include "back_display.h"
#include "cli.h"
#include "cli_intercom.h"
#include "front_display.h"
#include "gui.h"
#include "image.h"
#include "status_lights.h"
#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <tovu_hal_i2c.h>
#include <tovu_hal_light_sensor.h>
#include <tovu_hal_rtc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kCoprocessorPrompt = "\r\n917>: ";
constexpr size_t kBridgePipeSize = 128;
// Each step of a command on the co-processor's command line must see its text in this time.
constexpr uint32_t kBridgeStepMs = 2000;
constexpr uint32_t kBridgePollMs = 10;
constexpr uint32_t kImagePollMs = 50;
constexpr uint8_t kBrightnessAuto = 255;
constexpr int32_t kBrightnessMax = 100;

bool storage_has_file(const char* path) {
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    tovu_record_close(RECORD_STORAGE);
    return exists;
}

// ---- audio ---------------------------------------------------------------------------------

void audio_usage() {
    printf("Usage:\r\n");
    printf("audio start <path>\r\n");
    printf("audio stop\r\n");
}

// ---- display -------------------------------------------------------------------------------

void display_usage() {
    printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    printf("Actions:\r\n");
    printf("\tshow <path_file> - show image from path_file\r\n");
    printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// Shows the picture on the display's System layer until Ctrl+C or a broken pipe.
void display_show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    if (!storage_has_file(path)) {
        printf("Error! File not found '%s'\r\n", path);
        return;
    }
    Gui* gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    Image* image = image_alloc(root);
    const bool shown = image_set_source(image, path);
    if (!shown) {
        image_free(image);
    }
    gui_unlock(gui);
    if (!shown) {
        printf("Error! Unable to set '%s' as image source\r\n", path);
    } else {
        fflush(stdout);
        while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            tovu_delay_ms(kImagePollMs);
        }
        gui_lock(gui);
        image_free(image);
        gui_unlock(gui);
    }
    tovu_record_close(RECORD_GUI);
}

void display_brightness(GuiDisplayId display, TovuString* args) {
    uint8_t brightness = kBrightnessAuto;
    if (!tovu_string_equal_str(args, "auto")) {
        int32_t value = 0;
        if (!args_read_int_and_trim(args, &value)) {
            printf("Error! Unable to parse '%s' as brightness value \r\n",
                   tovu_string_get_cstr(args));
            return;
        }
        // The services take 0 to 100: a negative value counts as 0
        brightness = static_cast<uint8_t>(value < 0 ? 0 : value > kBrightnessMax ? kBrightnessMax
                                                                                 : value);
    }
    if (display == GuiDisplayIdFront) {
        FrontDisplaySrv* front = static_cast<FrontDisplaySrv*>(tovu_record_open(RECORD_FRONT_DISPLAY));
        front_display_set_brightness(front, brightness);
        tovu_record_close(RECORD_FRONT_DISPLAY);
    } else {
        BackDisplaySrv* back = static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));
        back_display_set_brightness(back, brightness);
        tovu_record_close(RECORD_BACK_DISPLAY);
    }
}

// ---- status_lights -------------------------------------------------------------------------

bool read_colour(TovuString* args, uint8_t* colour) {
    int32_t value = 0;
    if (!args_read_int_and_trim(args, &value) || value < 0 || value > 255) {
        return false;
    }
    *colour = static_cast<uint8_t>(value);
    return true;
}

// ---- date ----------------------------------------------------------------------------------

void print_datetime(const char* intro, const DateTime* dt) {
    printf("%s%.4d-%.2d-%.2d %.2d:%.2d:%.2d %d", intro, dt->year, dt->month, dt->day, dt->hour,
           dt->minute, dt->second, dt->weekday);
}

// ---- The co-processor's command line -------------------------------------------------------

// Finds a text in a byte stream as it passes: the bytes that can no longer belong to a match
// come out, in order; those of a partial match are held back until it is decided.
class TextMatcher {
public:
    explicit TextMatcher(const char* text) : text_(text), length_(strlen(text)) {}

    // Takes one byte; the bytes that leave the held part go to `out` (at most length_ + 1 of
    // them), their count to `released`. True once the whole text has been seen.
    bool feed(char c, char* out, size_t* released) {
        // The held bytes are text_[0, held_); with c they end in the longest text prefix found
        size_t next = held_;
        while (next > 0 && text_[next] != c) {
            next = border(next);
        }
        if (text_[next] == c) {
            ++next;
        }
        // Of the held bytes and c, all but the last `next` leave
        const size_t total = held_ + 1;
        *released = total - next;
        for (size_t i = 0; i < *released; ++i) {
            out[i] = i < held_ ? text_[i] : c;
        }
        held_ = next;
        return held_ == length_;
    }

    size_t length() const { return length_; }

private:
    // The longest proper border of text_[0, n): a prefix that is also its suffix.
    size_t border(size_t n) const {
        for (size_t k = n - 1; k > 0; --k) {
            if (memcmp(text_, text_ + n - k, k) == 0) {
                return k;
            }
        }
        return 0;
    }

    const char* text_;
    size_t length_;
    size_t held_ = 0;
};

enum class StepResult { Found, Failed };

// Reads `side` until `text` has passed, within one step's time; what is not part of the text
// goes to `watch` when `copy` is set. Ends early when the pipe breaks, or when the watched
// pipe (the user's) breaks or its user presses Ctrl+C.
StepResult bridge_read_until(PipeSide* side, const char* text, PipeSide* watch, bool copy) {
    TextMatcher matcher(text);
    char* out = static_cast<char*>(malloc(matcher.length() + 1));
    tovu_check(out != NULL);
    const uint32_t start = tovu_get_tick();
    StepResult result = StepResult::Failed;
    while (tovu_get_tick() - start < tovu_ms_to_ticks(kBridgeStepMs)) {
        if (cli_is_pipe_broken_or_is_etx_next_char(watch)) {
            break;
        }
        char c = 0;
        if (pipe_receive_timeout(side, &c, 1, tovu_ms_to_ticks(kBridgePollMs)) != 1) {
            if (pipe_state(side) == PipeStateBroken && pipe_bytes_available(side) == 0) {
                break;
            }
            continue;
        }
        size_t released = 0;
        const bool found = matcher.feed(c, out, &released);
        if (copy && released > 0 && pipe_send(watch, out, released) != released) {
            break;
        }
        if (found) {
            result = StepResult::Found;
            break;
        }
    }
    free(out);
    return result;
}

bool bridge_send(PipeSide* side, const char* text) {
    const size_t length = strlen(text);
    return pipe_send_timeout(side, text, length, tovu_ms_to_ticks(kBridgeStepMs)) == length;
}

// ---- sl_cli --------------------------------------------------------------------------------

// sl_cli's pump: moves bytes both ways between the shell's pipe and the bridged pipe until the
// bridge ends or the shell's pipe breaks; then frees its side of the bridged pipe, which ends
// a bridge that is still up.
struct SlCliPump {
    PipeSide* shell;
    PipeSide* own;
    volatile bool bridge_ended;
};

int32_t sl_cli_pump(void* context) {
    SlCliPump* pump = static_cast<SlCliPump*>(context);
    uint8_t buffer[64];
    for (;;) {
        const bool ended = pump->bridge_ended;
        size_t n = pipe_receive_timeout(pump->own, buffer, sizeof buffer, 0);
        if (n > 0) {
            pipe_send(pump->shell, buffer, n);
        }
        if (ended || pipe_state(pump->shell) == PipeStateBroken) {
            // The co-processor's last bytes (read above, after the end was seen) are out
            break;
        }
        n = pipe_receive_timeout(pump->shell, buffer, sizeof buffer, 0);
        if (n > 0) {
            // Nobody reads the bridged pipe once the bridge has ended: never wait for it then
            size_t sent = 0;
            while (sent < n && !pump->bridge_ended) {
                sent += pipe_send_timeout(pump->own, buffer + sent, n - sent,
                                          tovu_ms_to_ticks(kBridgePollMs));
            }
        } else if (pipe_bytes_available(pump->own) == 0) {
            tovu_delay_ms(kBridgePollMs);
        }
    }
    pipe_free(pump->own);
    return 0;
}

} // namespace

void cli_command_audio(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* command = tovu_string_alloc();
    if (args_read_string_and_trim(args, command)) {
        if (tovu_string_equal_str(command, "start")) {
            const char* path = tovu_string_get_cstr(args);
            if (tovu_string_size(args) > 0) {
                if (!storage_has_file(path)) {
                    printf("File %s does not exist\r\n", path);
                } else {
                    Audio* audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
                    if (!audio_play_file(audio, path)) {
                        printf("Failed to play file %s\r\n", path);
                    }
                    tovu_record_close(RECORD_AUDIO);
                }
            }
        } else if (tovu_string_equal_str(command, "stop")) {
            Audio* audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));
            audio_stop(audio);
            tovu_record_close(RECORD_AUDIO);
        } else {
            printf("Invalid command %s\r\n", tovu_string_get_cstr(command));
            audio_usage();
        }
    }
    tovu_string_free(command);
}

void cli_command_display(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    TovuString* which = tovu_string_alloc();
    TovuString* action = tovu_string_alloc();
    bool known = args_read_string_and_trim(args, which) &&
                 args_read_string_and_trim(args, action);
    GuiDisplayId display = GuiDisplayIdFront;
    if (known && tovu_string_equal_str(which, "back")) {
        display = GuiDisplayIdBack;
    } else if (!tovu_string_equal_str(which, "front")) {
        known = false;
    }
    if (known && tovu_string_equal_str(action, "show")) {
        display_show(pipe, display, tovu_string_get_cstr(args));
    } else if (known && tovu_string_equal_str(action, "brightness")) {
        display_brightness(display, args);
    } else {
        display_usage();
    }
    tovu_string_free(action);
    tovu_string_free(which);
}

void cli_command_status_lights(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    StatusLightsCommand command = {};
    command.preset = StatusLightsPresetStaticColor;
    if (!read_colour(args, &command.color.r) || !read_colour(args, &command.color.g) ||
        !read_colour(args, &command.color.b)) {
        printf("Usage:\r\n");
        printf("status_lights <0-255> <0-255> <0-255>\r\n");
        return;
    }
    StatusLights* lights = static_cast<StatusLights*>(tovu_record_open(RECORD_STATUS_LIGHTS));
    status_lights_send_command(lights, command);
    tovu_record_close(RECORD_STATUS_LIGHTS);
}

void cli_command_light_sensor(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    if (!tovu_hal_light_sensor_read_raw(&tovu_hal_i2c_handle_1,
                                        TovuHalLightSensorLightWavelength600nm, &data0) ||
        !tovu_hal_light_sensor_read_raw(&tovu_hal_i2c_handle_1,
                                        TovuHalLightSensorLightWavelength840nm, &data1) ||
        !tovu_hal_light_sensor_read_lux(&tovu_hal_i2c_handle_1, &lux)) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    printf("data0: %d\r\n", int(data0));
    printf("data1: %d\r\n", int(data1));
    printf("lux  : %.2f\r\n", double(lux));
}

void cli_command_date(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    DateTime datetime = {};
    if (tovu_string_size(args) == 0) {
        tovu_hal_rtc_get_datetime(&datetime);
        print_datetime("", &datetime);
        return;
    }
    unsigned short year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    const char* text = tovu_string_get_cstr(args);
    const int count = sscanf(text, "%hu-%hu-%hu %hu:%hu:%hu %hu", &year, &month, &day, &hour,
                             &minute, &second, &weekday);
    if (count != 7) {
        printf("Invalid datetime format, use `%s`. sscanf %d %s", "%Y-%m-%d %H:%M:%S %u", count,
               text);
        return;
    }
    // A field beyond its byte is out of range, whatever its low byte says
    const bool fits = month <= 255 && day <= 255 && hour <= 255 && minute <= 255 &&
                      second <= 255 && weekday <= 255;
    datetime.year = year;
    datetime.month = uint8_t(month);
    datetime.day = uint8_t(day);
    datetime.hour = uint8_t(hour);
    datetime.minute = uint8_t(minute);
    datetime.second = uint8_t(second);
    datetime.weekday = uint8_t(weekday);
    if (!fits || !datetime_validate_datetime(&datetime) || !tovu_hal_rtc_set_datetime(&datetime)) {
        printf("Invalid datetime data");
        return;
    }
    tovu_hal_rtc_get_datetime(&datetime);
    print_datetime("New datetime is: ", &datetime);
}

void cli_command_sl_cli(PipeSide* pipe, TovuString* args, void* context) {
    (void)args;
    (void)context;
    PipeSideBundle bundle = pipe_alloc(kBridgePipeSize, 1);
    CliIntercom* bridge = static_cast<CliIntercom*>(tovu_record_open(RECORD_CLI_INTERCOM));
    const CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, bundle.bobs_side);
    if (status == CliIntercomSpawnStatusOk) {
        SlCliPump pump = {pipe, bundle.alices_side, false};
        TovuThread* thread = tovu_thread_alloc_ex("SlCliPump", 1024, sl_cli_pump, &pump);
        tovu_thread_start(thread);
        cli_intercom_join(bridge); // the co-processor disconnected, or the pump freed its side
        pump.bridge_ended = true;
        tovu_thread_join(thread);
        tovu_thread_free(thread);
    } else {
        printf(status == CliIntercomSpawnStatusChannelTaken
                   ? "Error: the co-processor's command line is in use by another session\r\n"
                   : "Error: the co-processor does not answer\r\n");
        pipe_free(bundle.alices_side);
        if (status == CliIntercomSpawnStatusTimeout) {
            cli_intercom_join(bridge); // attached: ended by the free above
        }
    }
    tovu_record_close(RECORD_CLI_INTERCOM);
    pipe_free(bundle.bobs_side);
}

bool cli_command_sl_cli_send_command_get_response(PipeSide* pipe, const char* command) {
    tovu_check(pipe != NULL);
    tovu_check(command != NULL);
    PipeSideBundle bundle = pipe_alloc(kBridgePipeSize, 1);
    PipeSide* own = bundle.alices_side;
    CliIntercom* bridge = static_cast<CliIntercom*>(tovu_record_open(RECORD_CLI_INTERCOM));
    bool result = false;
    const CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, bundle.bobs_side);
    if (status == CliIntercomSpawnStatusOk) {
        // The echo of the command, and the line end after it
        const size_t echo_size = strlen(command) + 3;
        char* echo = static_cast<char*>(malloc(echo_size));
        tovu_check(echo != NULL);
        snprintf(echo, echo_size, "%s\r\n", command);
        fflush(stdout);
        result = bridge_read_until(own, kCoprocessorPrompt, pipe, false) == StepResult::Found &&
                 bridge_send(own, command) && bridge_send(own, "\r") &&
                 bridge_read_until(own, echo, pipe, false) == StepResult::Found &&
                 bridge_read_until(own, kCoprocessorPrompt, pipe, true) == StepResult::Found;
        free(echo);
    }
    // Freeing this side ends the bridge; a pipe refused as the channel was taken was never
    // attached, and the bridge to wait for is another's
    pipe_free(own);
    if (status != CliIntercomSpawnStatusChannelTaken) {
        cli_intercom_join(bridge);
    }
    tovu_record_close(RECORD_CLI_INTERCOM);
    pipe_free(bundle.bobs_side);
    return result;
}
