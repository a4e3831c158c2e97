// Level-sensitive interrupt lines of the peripheral models.
//
// A peripheral's interrupt output on the chip is a level: the line is asserted while one of its
// flags is set together with that flag's enable bit, the interrupt controller keeps it pending
// while asserted, and a handler that returns without clearing the cause is entered again at
// once. A model says what its line is after every change of its flags or enables:
//
//     IrqLine line_{TAMP_IRQn};
//     ...
//     line_.set((reg(kSr) & reg(kIer)) != 0);
//
// Asserting pends the interrupt, dropping the level withdraws a pending request, and after each
// handler of that interrupt returns the line is sampled again (the vector table the firmware
// points VTOR at is entered through a wrapper that does so). Several sources may share one line
// (it is asserted while any of them is).
//
// Host code, core context only.
#pragma once

#include <cstddef>

namespace dolv::chip {

class IrqLine {
public:
    explicit IrqLine(int irq);
    ~IrqLine();
    IrqLine(const IrqLine&) = delete;
    IrqLine& operator=(const IrqLine&) = delete;

    void set(bool level);
    bool level() const { return level_; }
    int irq() const { return irq_; }

private:
    int irq_;
    bool level_ = false;
};

// Whether any source of interrupt line `irq` is asserted.
bool irq_line_asserted(int irq);

using VectorHandler = void (*)();
// The table the core enters: each handler of `table` followed by the re-sampling of its line.
const VectorHandler* level_sampling_table(const VectorHandler* table, size_t count);

} // namespace dolv::chip
