/*
 * Runs bench commands from a test and polls for their answers, sleeping between polls so that the
 * firmware's threads can run.
 */
#include "board_bench.h"

#include "dolv/bench/protocol.h"
#include "tovu/core/kernel.h"

namespace dolv::test {

std::string bench(const std::string& line) {
    dolv::bench::AnswerBox box;
    dolv::bench::run_line(line, box.answer());
    for (int i = 0; i < 2000 && !box.answered(); i++) {
        tovu_delay_ms(1);
    }
    return box.answered() ? box.text() : "no answer to " + line;
}

std::string bench_wait_for(const std::string& line, const std::string& part) {
    std::string answer;
    for (int i = 0; i < 500; ++i) {
        answer = bench(line);
        if (answer.find(part) != std::string::npos) {
            break;
        }
        tovu_delay_ms(10);
    }
    // When the part never appears, this is the last answer, so the test can show it.
    return answer;
}

} // namespace dolv::test
