// The wait of a client's thread for the answer of one command (shared with the core context
// that runs the command).
#pragma once

#include "dolv/bench/protocol.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace dolv::bench {

// Answers given to a client's command but not yet sent to it: a process that ends (the board
// switched off, say, by the command itself) lets them go out first.
extern std::atomic<int> g_answers_unsent;

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;     // the core started the command
    bool abandoned = false; // the client's thread gave up before that: the command never runs
    bool answered = false;
    bool client = false; // a client's thread sends the answer
    std::string text;

    void answer(std::string t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (answered) {
            return;
        }
        answered = true;
        if (client) {
            g_answers_unsent.fetch_add(1);
        }
        text = std::move(t);
        changed.notify_all();
    }
    bool is_answered() {
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
    }
};

// Runs split words (core context).
void run_words(std::vector<std::string> words, const Answer& answer);

} // namespace dolv::bench
