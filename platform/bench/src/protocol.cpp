/*
 * Takes a command line from raw text to an answer. split_line checks it and cuts it into words,
 * run_words looks the first word up and calls that command's handler with a Call, and the
 * handler's reply goes through an Answer into a shared Pending, where another thread can wait for
 * it. The first answer stands, as Pending ignores later ones. The command table has no lock, yet
 * client threads search it too, so commands must be added before clients are served.
 */
#include "dolv/bench/protocol.h"

#include "pending.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dolv::bench {

// ---- Answers ----

void Answer::send(std::string text) const {
    // An Answer with no Pending behind it drops its text silently.
    if (pending_) {
        pending_->answer(std::move(text));
    }
}

void Answer::ok(std::string_view text) const {
    send(text.empty() ? std::string("ok") : "ok " + std::string(text));
}

void Answer::error(std::string_view reason) const {
    send("error " + std::string(reason));
}

// The first line announces how many follow, so a reader knows where the block ends: "a" and "b"
// give "ok 2 lines", then "a", then "b". An entry must not hold a line break itself, or the count
// would be off.
void Answer::block(const std::vector<std::string>& lines) const {
    std::string text = "ok " + std::to_string(lines.size()) + " lines";
    for (const std::string& l : lines) {
        text += "\n";
        text += l;
    }
    send(std::move(text));
}

bool Answer::answered() const {
    return pending_ && pending_->is_answered();
}

AnswerBox::AnswerBox() : pending_(std::make_shared<Pending>()) {}

bool AnswerBox::answered() const {
    return pending_->is_answered();
}

std::string AnswerBox::text() const {
    // The text may be written by another thread, so it is copied under the lock; it is empty until
    // an answer comes.
    std::lock_guard<std::mutex> lock(pending_->mutex);
    return pending_->text;
}

// ---- The table ----

namespace {

std::vector<Command>& table() {
    static std::vector<Command> rows;
    return rows;
}

void help(Call& call) {
    if (call.count() == 0) {
        // help is not a row of the table, so its name is put in by hand.
        std::string names = "help";
        for (const Command& c : table()) {
            names += " ";
            names += c.name;
        }
        call.ok(names);
        return;
    }
    if (call.count() > 1) {
        call.usage();
        return;
    }
    const Command* c = find_command(call.arg(0));
    if (c == nullptr) {
        call.error("no command \"" + std::string(call.arg(0)) + "\" (help lists them)");
        return;
    }
    call.ok(std::string(c->name) + (c->usage[0] ? " " : "") + c->usage + ": " + c->help);
}

const Command kHelp = {"help", "[COMMAND]", "lists the commands, or tells what one does", help};

} // namespace

void Call::usage() {
    const Command* c = find_command(name());
    error("usage: " + std::string(name()) + (c && c->usage[0] ? " " + std::string(c->usage) : ""));
}

// Each row is checked against help and the rows already added, including earlier ones of the same
// array. A duplicate name ends the process at start rather than hiding one of the two commands.
void add_commands(const Command* commands, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (find_command(commands[i].name) != nullptr) {
            std::fprintf(stderr, "dolv-sim: the bench has two commands named \"%s\"\n",
                         commands[i].name);
            std::abort();
        }
        table().push_back(commands[i]);
    }
}

// The result points into the table's vector: a later add_commands may move the rows and leave it
// dangling.
const Command* find_command(std::string_view name) {
    if (name == kHelp.name) {
        return &kHelp;
    }
    for (const Command& c : table()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// ---- Lines ----

bool split_line(std::string_view line, std::vector<std::string>& words, std::string& reason) {
    words.clear();
    // One "\r" is dropped before the length check, so a line of exactly kMaxLine bytes still
    // passes when it ends in "\r\n".
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.size() > kMaxLine) {
        reason = "the line is longer than " + std::to_string(kMaxLine) + " bytes";
        return false;
    }
    std::string word;
    for (char ch : line) {
        // char may be signed: without the cast, a byte from 0x80 up would be negative and print
        // with its sign bits in the message.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else if (c > 0x20 && c < 0x7F) {
            word.push_back(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            reason = std::string("the line holds the byte ") + hex +
                     ": only printable ASCII, spaces and tabs";
            words.clear();
            return false;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        reason = "empty line (help lists the commands)";
        return false;
    }
    return true;
}

// Needs at least one word, which split_line guarantees when it returns true.
void run_words(std::vector<std::string> words, const Answer& answer) {
    const Command* c = find_command(words[0]);
    if (c == nullptr) {
        answer.error("unknown command \"" + words[0] + "\" (help lists them)");
        return;
    }
    Call call(std::move(words), answer);
    c->run(call);
    // A deferred command answers later, so its silence here is no error.
    if (!call.deferred() && !call.answered()) {
        answer.error("the command gave no answer"); // a fault of its handler
    }
}

void run_line(std::string_view line, const Answer& answer) {
    std::vector<std::string> words;
    std::string reason;
    if (!split_line(line, words, reason)) {
        answer.error(reason);
        return;
    }
    run_words(std::move(words), answer);
}

// ---- Arguments ----

bool parse_integer(std::string_view w, int64_t min, int64_t max, int64_t& out) {
    bool negative = false;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        negative = w[0] == '-';
        w.remove_prefix(1);
    }
    // At most 18 digits, leading zeros included: the largest such value is below 2^63, so neither
    // the sum nor the change of sign can overflow.
    if (w.empty() || w.size() > 18) {
        return false;
    }
    int64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    v = negative ? -v : v;
    if (v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

bool parse_decimal(std::string_view w, double min, double max, double& out, std::string& why) {
    // Kept for the refusal messages before the sign is stripped, and cut to 40 characters so that
    // a long word does not flood the answer.
    std::string word(w.substr(0, 40));
    std::string range = format_number(min, kMaxDecimals) + " to " + format_number(max, kMaxDecimals);
    bool negative = false;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        negative = w[0] == '-';
        w.remove_prefix(1);
    }
    size_t dot = w.find('.');
    std::string_view whole = w.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : w.substr(dot + 1);
    auto refuse = [&](const std::string& what) {
        why = "\"" + word + "\" " + what;
        return false;
    };
    // ".5" passes, while "5.", "." and a lone sign do not. A second dot lands in the fraction and
    // fails the digit check below.
    bool is_number = !(whole.empty() && fraction.empty()) &&
                     !(dot != std::string_view::npos && fraction.empty());
    for (std::string_view part : {whole, fraction}) {
        for (char c : part) {
            is_number = is_number && c >= '0' && c <= '9';
        }
    }
    if (!is_number) {
        return refuse("is not a decimal number (" + range + ")");
    }
    if (fraction.size() > size_t(kMaxDecimals)) {
        return refuse("has more than " + std::to_string(kMaxDecimals) + " decimals");
    }
    if (whole.size() > 12) {
        return refuse("is outside " + range);
    }
    double v = 0;
    for (char c : whole) {
        v = v * 10 + (c - '0');
    }
    // Each decimal weighs a tenth of the one before: "2.75" adds 7 * 0.1, then 5 * 0.01, to 2.
    double scale = 0.1;
    for (char c : fraction) {
        v += (c - '0') * scale;
        scale /= 10;
    }
    v = negative ? -v : v;
    if (!(v >= min && v <= max)) {
        return refuse("is outside " + range);
    }
    out = v;
    return true;
}

bool parse_decimal(std::string_view w, double min, double max, double& out) {
    std::string why;
    return parse_decimal(w, min, max, out, why);
}

// Gives the position of the first match, or -1: with the choices "off" and "on", the word "on"
// gives 1.
int pick(std::string_view word, std::initializer_list<std::string_view> choices) {
    int i = 0;
    for (std::string_view c : choices) {
        if (word == c) {
            return i;
        }
        ++i;
    }
    return -1;
}

std::string format_number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // Only zeros after a dot are dropped: 2.50 becomes "2.5" and 3.00 becomes "3", but 100 printed
    // with no decimals keeps its zeros.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    // A small negative value can round to zero and keep its sign: -0.001 with two decimals prints
    // "-0.00", trimmed to "-0" above.
    if (s == "-0") {
        s = "0";
    }
    return s;
}

} // namespace dolv::bench
