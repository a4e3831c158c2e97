#include "cli_ansi.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

// The final letter of "Esc [ X" and "Esc [ 1 ; M X".
CliKey cli_ansi_key_of_letter(char c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

CliAnsiParserResult not_done() {
    return CliAnsiParserResult{false, {CliModKeyNo, CliKeyUnrecognized}};
}

CliAnsiParserResult done(CliModKey modifiers, CliKey key) {
    return CliAnsiParserResult{true, {modifiers, key}};
}

} // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    CliAnsiParser* parser = static_cast<CliAnsiParser*>(calloc(1, sizeof(CliAnsiParser)));
    tovu_check(parser != NULL);
    return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    tovu_check(parser != NULL);
    free(parser);
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    tovu_check(parser != NULL);
    const CliKey key = static_cast<CliKey>(static_cast<uint8_t>(c));
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (key == CliKeyEsc) {
                parser->state = CliAnsiParserStateEscape;
                return not_done();
            }
            return done(CliModKeyNo, key);
        case CliAnsiParserStateEscape:
            if (key == CliKeyEsc) {
                parser->state = CliAnsiParserStateInitial;
                return done(CliModKeyNo, CliKeyEsc);
            }
            if (c == '[') {
                parser->state = CliAnsiParserStateEscapeBrace;
                return not_done();
            }
            parser->state = CliAnsiParserStateInitial;
            return done(CliModKeyAlt, key);
        case CliAnsiParserStateEscapeBrace:
            if (c == '1') {
                parser->state = CliAnsiParserStateEscapeBraceOne;
                return not_done();
            }
            parser->state = CliAnsiParserStateInitial;
            return done(CliModKeyNo, cli_ansi_key_of_letter(c));
        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';') {
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
                return not_done();
            }
            parser->state = CliAnsiParserStateInitial;
            return done(CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // The terminal's modifier parameter is one more than the bit set; clearing its lowest
            // bit leaves the bits
            parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1U);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return not_done();
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            parser->state = CliAnsiParserStateInitial;
            return done(parser->modifiers, cli_ansi_key_of_letter(c));
    }
    tovu_crash("Bad ANSI parser state");
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    tovu_check(parser != NULL);
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    return lone_escape ? done(CliModKeyNo, CliKeyEsc) : not_done();
}
