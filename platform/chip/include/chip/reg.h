/**
 * @file reg.h
 * Register types of the chip's peripheral blocks.
 *
 * On the device a register is a plain volatile word at its address. In the simulated board each
 * register is a small proxy object at the same address (the peripheral space is mapped there),
 * whose reads and writes reach the peripheral's model at once and are interruptible points of
 * the emulated core. Firmware code is the same for both: it reads, assigns and combines
 * registers as values (`USART6->TDR = c`, `RCC->CR |= RCC_CR_HSEON`, `if (SPI1->SR & ...)`).
 * Byte and half-word accesses to wider registers, and pointers to registers, go through the
 * low-level helpers rather than through casts of register addresses.
 */
#pragma once

#include <stdint.h>

#if defined(DOLV_SIMULATED_CHIP)

namespace dolv::chip {

uint32_t bus_read(const volatile void* reg, unsigned width);
void bus_write(volatile void* reg, unsigned width, uint32_t value);

template <typename T>
class Reg {
public:
    Reg() = default;
    Reg(const Reg&) = delete;

    operator T() const { return T(bus_read(&raw_, sizeof(T))); }

    // Values come as the firmware writes them; constants such as ~(1UL << n) are 64 bits wide on
    // the host, where the device's are 32: the register keeps its own width, as on the device.
    template <typename V>
    Reg& operator=(V value) {
        bus_write(&raw_, sizeof(T), uint32_t(T(value)));
        return *this;
    }
    Reg& operator=(const Reg& other) { return *this = T(other); }
    template <typename V>
    Reg& operator|=(V v) {
        return *this = T(T(*this) | T(v));
    }
    template <typename V>
    Reg& operator&=(V v) {
        return *this = T(T(*this) & T(v));
    }
    template <typename V>
    Reg& operator^=(V v) {
        return *this = T(T(*this) ^ T(v));
    }
    template <typename V>
    Reg& operator+=(V v) {
        return *this = T(T(*this) + T(v));
    }
    template <typename V>
    Reg& operator-=(V v) {
        return *this = T(T(*this) - T(v));
    }

private:
    volatile T raw_;
};

static_assert(sizeof(Reg<uint32_t>) == 4 && sizeof(Reg<uint16_t>) == 2 &&
              sizeof(Reg<uint8_t>) == 1);

} // namespace dolv::chip

#define __IO_REG32 ::dolv::chip::Reg<uint32_t>
#define __IO_REG16 ::dolv::chip::Reg<uint16_t>
#define __IO_REG8 ::dolv::chip::Reg<uint8_t>

#else

#define __IO_REG32 volatile uint32_t
#define __IO_REG16 volatile uint16_t
#define __IO_REG8 volatile uint8_t

#endif

/** Read-only, write-only and read-write registers are the same type; the names document use. */
#define __I_REG32 __IO_REG32
#define __O_REG32 __IO_REG32

/* Register access helpers, as the vendor's low-level drivers name them. */
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define CLEAR_REG(REG) ((REG) = (0x0))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
#define READ_REG(REG) ((REG) + 0)
#define MODIFY_REG(REG, CLEARMASK, SETMASK)                                                        \
    WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
#define POSITION_VAL(VAL) (__builtin_ctz(VAL))
