#include "dolv/sim/dma_request.h"

#include <vector>

namespace dolv::sim {

namespace {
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
}  // namespace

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
    if (lines()[request] == active) {
        return;
    }
    lines()[request] = active;
    if (handler()) {
        handler()(request, active);
    }
}

bool dma_request_active(unsigned request) {
    return request < lines().size() && lines()[request];
}

}  // namespace dolv::sim
