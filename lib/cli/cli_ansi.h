/**
 * @file cli_ansi.h
 * Keys of the command line and the parser that turns a terminal's bytes, escape sequences
 * included, into key combinations.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A key: control characters by their codes, printable characters as themselves, and the keys
 * that terminals send as escape sequences from Special on. */
typedef enum __attribute__((packed)) {
    CliKeyUnrecognized = 0,
    CliKeySOH = 0x01,
    CliKeyETX = 0x03,
    CliKeyEOT = 0x04,
    CliKeyBell = 0x07,
    CliKeyBackspace = 0x08,
    CliKeyTab = 0x09,
    CliKeyLF = 0x0A,
    CliKeyFF = 0x0C,
    CliKeyCR = 0x0D,
    CliKeyETB = 0x17,
    CliKeyEsc = 0x1B,
    CliKeyUS = 0x1F,
    CliKeySpace = 0x20,
    CliKeyDEL = 0x7F,
    CliKeySpecial = 0x80,
    CliKeyLeft,
    CliKeyRight,
    CliKeyUp,
    CliKeyDown,
    CliKeyHome,
    CliKeyEnd,
} CliKey;

/** Modifier bits, as the terminal's modifier parameter gives them with its lowest bit cleared. */
typedef enum __attribute__((packed)) {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;       /**< a key combination is complete */
    CliKeyCombo result; /**< only when done */
} CliAnsiParserResult;

typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;
} CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);

/** Feeds one byte: Esc starts a sequence ("Esc [ X", "Esc [ 1 ; M X", "Esc c" for Alt+c and
 * "Esc Esc" for Esc); any other byte is its own key. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);

/** The input fell silent: a lone Esc is the Esc key; an unfinished sequence is dropped. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
