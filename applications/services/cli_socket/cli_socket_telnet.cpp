#include "cli_socket_telnet.h"

namespace {

constexpr uint8_t kIac = CLI_SOCKET_TELNET_IAC;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptionEcho = 1;
constexpr uint8_t kOptionSga = 3;

enum State : uint8_t {
    StateData = 0,
    StateIac,       // after IAC
    StateOption,    // after IAC WILL/WONT/DO/DONT
    StateSub,       // inside IAC SB ... IAC SE
    StateSubIac,    // IAC inside a subnegotiation
    StateCr,        // after a CR of the data
};

void put_reply(uint8_t* reply, size_t* length, uint8_t verb, uint8_t option) {
    reply[(*length)++] = kIac;
    reply[(*length)++] = verb;
    reply[(*length)++] = option;
}

// Answers one option command: what we offered stays on when asked for, every other option of
// ours is refused, and every option of the client's is declined. A command that confirms what
// is already so gets no answer, so two ends cannot loop.
void negotiate(CliSocketTelnet* telnet, uint8_t verb, uint8_t option, uint8_t* reply,
               size_t* length) {
    bool* ours = option == kOptionEcho ? &telnet->echo
               : option == kOptionSga  ? &telnet->sga
                                       : nullptr;
    switch (verb) {
        case kDo:
            if (ours == nullptr || !*ours) {
                put_reply(reply, length, kWont, option);
            }
            break;
        case kDont:
            if (ours != nullptr && *ours) {
                *ours = false;
                put_reply(reply, length, kWont, option);
            }
            break;
        case kWill:
            put_reply(reply, length, kDont, option);
            break;
        default: // WONT: we never asked for anything
            break;
    }
}

} // namespace

void cli_socket_telnet_init(CliSocketTelnet* telnet) {
    *telnet = CliSocketTelnet{};
}

size_t cli_socket_telnet_input(CliSocketTelnet* telnet, const uint8_t* in, size_t length,
                               uint8_t* out, uint8_t* reply, size_t* reply_length) {
    *reply_length = 0;
    if (length == 0) {
        return 0;
    }
    if (telnet->mode == CliSocketTelnetModeUndecided) {
        if (in[0] == kIac) {
            telnet->mode = CliSocketTelnetModeTelnet;
            telnet->echo = true;
            telnet->sga = true;
            put_reply(reply, reply_length, kWill, kOptionEcho);
            put_reply(reply, reply_length, kWill, kOptionSga);
        } else {
            telnet->mode = CliSocketTelnetModeRaw;
        }
    }
    if (telnet->mode == CliSocketTelnetModeRaw) {
        for (size_t i = 0; i < length; ++i) {
            out[i] = in[i];
        }
        return length;
    }
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = in[i];
        switch (telnet->state) {
            case StateCr:
                telnet->state = StateData;
                if (c == 0 || c == '\n') {
                    break; // the end of a line, or a bare CR: the shell saw the CR
                }
                [[fallthrough]];
            case StateData:
                if (c == kIac) {
                    telnet->state = StateIac;
                } else {
                    out[n++] = c;
                    if (c == '\r') {
                        telnet->state = StateCr;
                    }
                }
                break;
            case StateIac:
                if (c == kIac) {
                    out[n++] = kIac;
                    telnet->state = StateData;
                } else if (c >= kWill) {
                    telnet->verb = c;
                    telnet->state = StateOption;
                } else if (c == kSb) {
                    telnet->state = StateSub;
                } else {
                    telnet->state = StateData; // NOP, GA, AYT and the rest: nothing to do
                }
                break;
            case StateOption:
                negotiate(telnet, telnet->verb, c, reply, reply_length);
                telnet->state = StateData;
                break;
            case StateSub:
                if (c == kIac) {
                    telnet->state = StateSubIac;
                }
                break;
            case StateSubIac:
                telnet->state = c == kSe ? StateData : StateSub;
                break;
            default:
                telnet->state = StateData;
                break;
        }
    }
    return n;
}

size_t cli_socket_telnet_output(const CliSocketTelnet* telnet, const uint8_t* in, size_t length,
                                uint8_t* out) {
    const bool escape = telnet->mode == CliSocketTelnetModeTelnet;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        out[n++] = in[i];
        if (escape && in[i] == kIac) {
            out[n++] = kIac;
        }
    }
    return n;
}
