// The wait of a client's thread for the answer of one command (shared with the core context
// that runs the command).
#pragma once

#include "dolv/bench/protocol.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace dolv::bench {

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;     // the core started the command
    bool abandoned = false; // the client's thread gave up before that: the command never runs
    bool answered = false;
    std::string text;

    void answer(std::string t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (answered) {
            return;
        }
        answered = true;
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
