// Hardware DMA request lines between peripheral models and the DMA controller model.
//
// A peripheral model raises its request line while it wants data moved (a transmit register
// empty, a receive register full) and drops it when the condition ends; the DMA controller model
// watches the lines its enabled channels are programmed for (the request numbers of the chip's
// GPDMA request table, e.g. USART6_TX) and moves data with the bus-master functions of
// dolv/chip.h. Core context only.
#pragma once

#include <cstdint>
#include <functional>

namespace dolv::sim {

// The DMA controller model installs the one handler: called when a line changes.
using DmaRequestHandler = std::function<void(unsigned request, bool active)>;
void set_dma_request_handler(DmaRequestHandler handler);

// A peripheral model sets its line (no effect while no controller is attached).
void set_dma_request(unsigned request, bool active);
bool dma_request_active(unsigned request);

// Trigger inputs of the DMA controller (the chip's trigger table, e.g. a timer's trigger output):
// a peripheral model pulses its trigger at each event; the controller installs the one handler.
using DmaTriggerHandler = std::function<void(unsigned trigger)>;
void set_dma_trigger_handler(DmaTriggerHandler handler);
void pulse_dma_trigger(unsigned trigger);

// A trigger source that paces channels event by event (a timer's update) may stop doing so while
// nothing can observe it: the controller answers whether every channel on `trigger` is quiet
// (running, no interrupt enabled, at the start of a block) and gives a signature of what the
// next block moves; it wakes the source when such a channel's registers are written.
using DmaTriggerQuietQuery = std::function<bool(unsigned trigger, uint64_t& signature)>;
void set_dma_trigger_quiet_query(DmaTriggerQuietQuery query);
bool dma_trigger_quiet(unsigned trigger, uint64_t& signature);
using DmaTriggerWake = std::function<void(unsigned trigger)>;
void set_dma_trigger_wake(DmaTriggerWake wake);
void dma_trigger_wake(unsigned trigger);

// GPDMA1 trigger inputs used on this board.
constexpr unsigned kGpdmaTriggerTim5Trgo = 46;

}  // namespace dolv::sim
