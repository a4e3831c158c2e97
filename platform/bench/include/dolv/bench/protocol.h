// The bench's line protocol and its table of commands.
//
// A client sends one command a line and gets one answer a line, in order:
//
//   command:  WORD [WORD ...] "\n"     (a "\r" before the "\n" is dropped)
//   answer:   "ok" [" " TEXT] "\n"  |  "error " REASON "\n"
//
// A line holds at most kMaxLine bytes before its end, only printable ASCII, spaces and tabs;
// words are separated by spaces or tabs. Some reads answer with a block: the answer line
// "ok N lines" and then exactly N lines of data. A longer line is discarded up to its end and
// answered "error the line is longer than 255 bytes"; a line with another byte, an empty line,
// an unknown command, a bad argument or a command the board's state does not allow is answered
// "error <reason>" and changes nothing. The full list is in platform/bench/README.md.
//
// Commands are rows of a table (name, usage, help, handler). The board's models add theirs with
// add_commands() before the bench serves (bench.h); a handler runs in core context, so it acts
// on the models as the core's own events do, and answers exactly once: at once, or later through
// the Answer it kept (a command whose effect lasts, like holding a button for a while).
//
// Host code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dolv::bench {

constexpr size_t kMaxLine = 255;

struct Pending; // the wait of the client's thread for its answer (server.cpp)

// Where a command's answer goes: copyable; the first answer counts, later ones are ignored.
class Answer {
public:
    Answer() = default;
    explicit Answer(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    void ok(std::string_view text = {}) const;
    void error(std::string_view reason) const;
    // "ok N lines", then the lines (each without its line end).
    void block(const std::vector<std::string>& lines) const;
    bool answered() const;

private:
    void send(std::string text) const;
    std::shared_ptr<Pending> pending_;
};

// A command line being run (core context).
class Call {
public:
    Call(std::vector<std::string> words, Answer answer)
        : words_(std::move(words)), answer_(std::move(answer)) {}
    // The words after the command's name.
    size_t count() const { return words_.size() - 1; }
    std::string_view arg(size_t i) const {
        return i + 1 < words_.size() ? std::string_view(words_[i + 1]) : std::string_view();
    }
    std::string_view name() const { return words_[0]; }

    void ok(std::string_view text = {}) { answer_.ok(text); }
    void error(std::string_view reason) { answer_.error(reason); }
    void block(const std::vector<std::string>& lines) { answer_.block(lines); }
    // Keeps the call open: the handler answers later through the returned Answer (at most once).
    Answer defer() {
        deferred_ = true;
        return answer_;
    }
    bool deferred() const { return deferred_; }
    bool answered() const { return answer_.answered(); }
    // "usage: NAME USAGE" as an error.
    void usage();

private:
    std::vector<std::string> words_;
    Answer answer_;
    bool deferred_ = false;
};

struct Command {
    const char* name;  // one word, lower case
    const char* usage; // the arguments, e.g. "ok|back|start press|release|click|hold MS"
    const char* help;  // one line: what it does
    void (*run)(Call& call);
};

// Adds rows to the table. Before the bench serves only (the table is read by the clients'
// threads without a lock); a name used twice stops the simulator with a message.
void add_commands(const Command* commands, size_t count);
template <size_t N>
void add_commands(const Command (&commands)[N]) {
    add_commands(commands, N);
}
// The row of `name`, or null ("help" is built in).
const Command* find_command(std::string_view name);

// Checks a line as it came (without its "\n") and splits it into words: false with the reason
// for the error answer otherwise.
bool split_line(std::string_view line, std::vector<std::string>& words, std::string& reason);

// Runs one line to its answer in the calling (core) context, as the server does for a client;
// a deferred command answers later.
void run_line(std::string_view line, const Answer& answer);

// An answer to be looked at: for tests that run lines in core context.
class AnswerBox {
public:
    AnswerBox();
    Answer answer() const { return Answer(pending_); }
    bool answered() const;
    std::string text() const; // empty until answered

private:
    std::shared_ptr<Pending> pending_;
};

// ---- Argument helpers for handlers ----

// A whole decimal number with an optional sign, within [min, max].
bool parse_integer(std::string_view word, int64_t min, int64_t max, int64_t& out);
// A decimal number with an optional sign and fraction (no exponent, at most kMaxDecimals
// decimals), within [min, max].
constexpr int kMaxDecimals = 9;
bool parse_decimal(std::string_view word, double min, double max, double& out);
// The same, with why a word was refused ("...: 0 to 100", "at most 9 decimals", ...).
bool parse_decimal(std::string_view word, double min, double max, double& out, std::string& why);
// The index of `word` among `choices` (exact match), or -1.
int pick(std::string_view word, std::initializer_list<std::string_view> choices);
// A number formatted with at most `decimals` decimals, trailing zeros dropped.
std::string format_number(double value, int decimals = 1);

} // namespace dolv::bench
