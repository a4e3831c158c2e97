// The debug commands of the main registry: gpio, factory_reset and otp.

#include "cli_m47.h"

#include "args.h"
#include "power.h"
#include "storage.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <tovu_hal_flash.h>
#include <tovu_hal_nvm.h>
#include <tovu_hal_resources.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct NamedPin {
    const char* name;
    const GpioPin* pin;
};

const NamedPin kPins[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};

struct OtpRegion {
    const char* name;
    uint32_t address;
};

// Size in bytes, and also the distance between neighbouring regions: 0x0BFA0000 + 0x80 =
// 0x0BFA0080. It bounds both the dump loop and the data accepted for programming.
constexpr size_t kOtpRegionSize = 128;
constexpr OtpRegion kOtpRegions[] = {
    {"OTP1", 0x0BFA0000UL},
    {"OTP2", 0x0BFA0080UL},
    {"OTP3", 0x0BFA0100UL},
    {"OTP4", 0x0BFA0180UL},
};

// Reads the answer to a y/n question, one character at a time: true for yes; a closed
// connection is a no.
bool confirmed(PipeSide* pipe) {
    char c = 0;
    // Blocks until a byte arrives. Bytes other than the four letters, such as a line end, are
    // passed over and the wait goes on.
    while (pipe_receive(pipe, &c, 1) == 1) {
        if (c == 'y' || c == 'Y') {
            return true;
        }
        if (c == 'n' || c == 'N') {
            return false;
        }
    }
    return false;
}

void gpio_usage() {
    printf("Usage:\r\n");
    printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    printf("Pins: ");
    for (size_t i = 0; i < sizeof kPins / sizeof kPins[0]; ++i) {
        printf("%s%s", i ? ", " : "", kPins[i].name);
    }
    printf("\r\n");
}

// The name must match exactly, case included. The result points into the constant table, so it
// stays valid after the caller frees the name; NULL means no such region.
const OtpRegion* otp_region(const TovuString* name) {
    for (const OtpRegion& region : kOtpRegions) {
        if (tovu_string_equal_str(name, region.name)) {
            return &region;
        }
    }
    return NULL;
}

// Gives 0 to 15, or -1 for other characters, lower-case a to f among them.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Upper-case hexadecimal digits, an even count, 1 to 128 bytes; false otherwise.
bool otp_parse_data(const TovuString* text, uint8_t* bytes, size_t* count) {
    // The length is checked before the first write, so `bytes` needs room for kOtpRegionSize bytes
    // and no more: 256 digits are the longest text accepted.
    const size_t digits = tovu_string_size(text);
    if (digits == 0 || digits % 2U != 0 || digits / 2U > kOtpRegionSize) {
        return false;
    }
    const char* s = tovu_string_get_cstr(text);
    for (size_t i = 0; i < digits; i += 2U) {
        const int high = hex_digit(s[i]);
        const int low = hex_digit(s[i + 1U]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For `1AF0`, the first pair gives 1 << 4 | 10 = 0x1A and the second 15 << 4 | 0 = 0xF0,
        // with a count of 2. A bad digit further on returns false with earlier bytes already
        // written, so the buffer counts only on true.
        bytes[i / 2U] = static_cast<uint8_t>(high << 4 | low);
    }
    *count = digits / 2U;
    return true;
}

void otp_usage() {
    printf("Usage:\r\n");
    printf("otp <cmd>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdump - dump OTP content\r\n");
    printf("\tprogram - program OTP\r\n");
}

void otp_dump(TovuString* args) {
    TovuString* name = tovu_string_alloc();
    const OtpRegion* region = args_read_string_and_trim(args, name) ? otp_region(name) : NULL;
    tovu_string_free(name);
    if (region == NULL) {
        printf("Usage:\r\n");
        printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
        return;
    }
    // The region is memory-mapped and read directly; volatile makes the compiler perform each
    // read.
    const volatile uint8_t* bytes =
        reinterpret_cast<const volatile uint8_t*>(uintptr_t(region->address));
    for (size_t i = 0; i < kOtpRegionSize; ++i) {
        printf("%02X ", bytes[i]);
        // Ends the line after indexes 15, 31 and so on, which makes 8 lines of 16 bytes for a
        // region of 128.
        if (i % 16U == 15U) {
            printf("\r\n");
        }
    }
}

// Parses everything before asking, so the user confirms only a request that is well formed.
// Writing starts at the region's first byte; data shorter than the region covers just its
// beginning.
void otp_program(PipeSide* pipe, TovuString* args) {
    TovuString* name = tovu_string_alloc();
    TovuString* data = tovu_string_alloc();
    const OtpRegion* region = args_read_string_and_trim(args, name) ? otp_region(name) : NULL;
    uint8_t bytes[kOtpRegionSize];
    size_t count = 0;
    // The order matters: the region's name comes off args first, and the data is read only if that
    // name was known. The parsed bytes are in a local array, so both strings can be freed before
    // the question.
    const bool valid = region != NULL && args_read_string_and_trim(args, data) &&
                       otp_parse_data(data, bytes, &count);
    tovu_string_free(data);
    tovu_string_free(name);
    if (!valid) {
        printf("Usage:\r\n");
        printf("otp program <OTP1/OTP2/OTP3/OTP4> <HEX DATA>\r\n");
        return;
    }
    printf("Warning! This operation is irreversible! Are you sure? y/n\r\n");
    // The question has no effect on screen while it sits in the stdout buffer, and the next step
    // waits for its answer.
    fflush(stdout);
    if (!confirmed(pipe)) {
        return;
    }
    printf("Programming OTP...\r\n");
    fflush(stdout);
    printf(tovu_hal_flash_program_otp(region->address, bytes, count) ? "Done\r\n"
                                                                     : "Programming error\r\n");
}

} // namespace

// Writes one bit of the port's set/reset register, which leaves the other pins alone without a
// read first. For a pin mask of 0x0020, value 1 writes 0x0020 and value 0 writes 0x00200000.
void cli_command_gpio(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* name = tovu_string_alloc();
    int32_t value = -1;
    const NamedPin* found = NULL;
    if (args_read_string_and_trim(args, name)) {
        for (const NamedPin& pin : kPins) {
            if (tovu_string_equal_str(name, pin.name)) {
                found = &pin;
            }
        }
    }
    // An unknown pin stops the test before the number is read. Values other than 0 and 1 are
    // refused, so the register is written only for a known pin and a valid level.
    if (found == NULL || !args_read_int_and_trim(args, &value) || (value != 0 && value != 1)) {
        gpio_usage();
    } else {
        // The port's set/reset register: the low half sets, the high half clears
        found->pin->port->BSRR = value ? found->pin->pin : uint32_t(found->pin->pin) << 16;
        printf("Pin %s => %u\r\n", found->name, static_cast<unsigned>(value));
    }
    tovu_string_free(name);
}

// Runs in a fixed order after a yes: format the storage, reset the non-volatile memory, then
// reboot.
void cli_command_factory_reset(PipeSide* pipe, TovuString* args, void* context) {
    (void)args;
    (void)context;
    printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
    fflush(stdout);
    if (!confirmed(pipe)) {
        // A closed connection also counts as a no, and then there is nobody left to read the
        // message.
        if (pipe_state(pipe) == PipeStateOpen) {
            printf("\r\nCancelled.\r\n");
        }
        return;
    }
    printf("Performing factory reset...\r\n");
    printf("Format EMMC...\r\n");
    fflush(stdout);
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, "/ext");
    tovu_record_close(RECORD_STORAGE);
    if (error == FSE_OK) {
        printf("EMMC was successfully formatted.\r\n");
    } else {
        printf("Error: %s\r\n", storage_error_get_desc(error));
    }
    // Done whether or not the format succeeded; a format error is printed but does not stop the
    // reset or the reboot.
    tovu_hal_nvm_reset();
    printf("Done\r\nRebooting...");
    fflush(stdout);
    // Gives the flushed text time to leave the device before the reboot cuts the connection.
    tovu_delay_ms(100);
    Power* power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    tovu_record_close(RECORD_POWER);
}

// Takes the subcommand off args and hands on the rest, so `otp dump OTP2` reaches otp_dump with
// `OTP2`. Only programming needs the pipe, for its confirmation.
void cli_command_otp(PipeSide* pipe, TovuString* args, void* context) {
    (void)context;
    TovuString* command = tovu_string_alloc();
    if (!args_read_string_and_trim(args, command)) {
        otp_usage();
    } else if (tovu_string_equal_str(command, "dump")) {
        otp_dump(args);
    } else if (tovu_string_equal_str(command, "program")) {
        otp_program(pipe, args);
    } else {
        otp_usage();
    }
    tovu_string_free(command);
}
