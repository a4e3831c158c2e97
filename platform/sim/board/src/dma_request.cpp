/*
 * Links peripheral models to the DMA controller model through single function slots, where
 * installing a function replaces the one before. Request lines are remembered levels, while
 * triggers are passing pulses that are lost when no handler is installed.
 */
#include "dolv/sim/dma_request.h"

#include <vector>

namespace dolv::sim {

namespace {
// A function-local static is built on first use, so static initialisers in other files can call in
// here.
DmaRequestHandler& handler() {
    static DmaRequestHandler h;
    return h;
}
std::vector<bool>& lines() {
    static std::vector<bool> l(256, false);
    return l;
}
DmaTriggerHandler& trigger_handler() {
    static DmaTriggerHandler h;
    return h;
}
DmaTriggerQuietQuery& quiet_query() {
    static DmaTriggerQuietQuery q;
    return q;
}
DmaTriggerWake& trigger_wake() {
    static DmaTriggerWake w;
    return w;
}
}  // namespace

void set_dma_trigger_quiet_query(DmaTriggerQuietQuery q) { quiet_query() = std::move(q); }

bool dma_trigger_quiet(unsigned trigger, uint64_t& signature) {
    // Without a query the answer is false and signature stays untouched.
    return quiet_query() ? quiet_query()(trigger, signature) : false;
}

void set_dma_trigger_wake(DmaTriggerWake w) { trigger_wake() = std::move(w); }

void dma_trigger_wake(unsigned trigger) {
    if (trigger_wake()) {
        trigger_wake()(trigger);
    }
}

void set_dma_trigger_handler(DmaTriggerHandler h) { trigger_handler() = std::move(h); }

void pulse_dma_trigger(unsigned trigger) {
    if (trigger_handler()) {
        trigger_handler()(trigger);
    }
}

void set_dma_request_handler(DmaRequestHandler h) { handler() = std::move(h); }

void set_dma_request(unsigned request, bool active) {
    if (request >= lines().size()) {
        lines().resize(request + 1, false);
    }
    // Only changes reach the handler. One installed later is not told of lines already raised.
    if (lines()[request] == active) {
        return;
    }
    // Stored before the call, so a handler that asks dma_request_active() sees the new level.
    lines()[request] = active;
    if (handler()) {
        handler()(request, active);
    }
}

bool dma_request_active(unsigned request) {
    return request < lines().size() && lines()[request];
}

}  // namespace dolv::sim
