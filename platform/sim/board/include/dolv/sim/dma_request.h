// Hardware DMA request lines between peripheral models and the DMA controller model.
//
// A peripheral model raises its request line while it wants data moved (a transmit register
// empty, a receive register full) and drops it when the condition ends; the DMA controller model
// watches the lines its enabled channels are programmed for (the request numbers of the chip's
// GPDMA request table, e.g. USART6_TX) and moves data with the bus-master functions of
// dolv/chip.h. Core context only.
#pragma once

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

// GPDMA1 trigger inputs used on this board.
constexpr unsigned kGpdmaTriggerTim5Trgo = 46;

}  // namespace dolv::sim
