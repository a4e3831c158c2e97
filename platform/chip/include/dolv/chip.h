// The simulated chip's bus: how peripheral models attach to the register space, and how bus
// masters (DMA models) read and write memory and registers by their 32-bit addresses.
//
// The chip's memories and peripheral space are mapped at their real addresses in the host
// process (flash, system memory and OTP, SRAM, the peripheral buses, the core's private
// peripherals), so firmware pointers and register addresses are the device's own. A register
// access by the firmware reaches the model of its block at once and is an interruptible point of
// the emulated core. Blocks without a model behave as plain memory.
//
// Host code, core context only (models run inside the core's points).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dolv::chip {

class Peripheral {
public:
    // Attaches the model to [base, base + size); base and size are multiples of 1 KiB (or of
    // 16 bytes inside the core's private peripheral space). Overlapping another model is fatal.
    Peripheral(const char* name, uint32_t base, uint32_t size);
    virtual ~Peripheral();
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const char* name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

    // A firmware (or bus master) access to the register at `offset` of `width` bytes (1, 2, 4).
    // The defaults behave as memory.
    virtual uint32_t read(uint32_t offset, unsigned width);
    virtual void write(uint32_t offset, unsigned width, uint32_t value);
    // A bus master's `count` writes of `width` bytes, one after another and at one moment of the
    // core's time, all to the register at `offset` (a DMA channel filling a data register), with
    // the values from `data` (`width` bytes each, little-endian). The default makes them one by
    // one; a model that takes a stream there may take them at once, as long as nothing it shows
    // differs.
    virtual void write_beats(uint32_t offset, unsigned width, const uint8_t* data, size_t count);

protected:
    // The block's own memory, which the firmware reads for registers the model does not handle.
    uint32_t load(uint32_t offset, unsigned width = 4) const;
    void store(uint32_t offset, uint32_t value, unsigned width = 4);
    uint32_t& reg(uint32_t offset); // the word at offset (4-byte aligned)

private:
    const char* name_;
    uint32_t base_;
    uint32_t size_;
};

// Byte lanes of a narrower access to a 32-bit register: the new word after writing `value` of
// `width` bytes at `offset`, and the part of `word` that such a read returns.
inline uint32_t merge(uint32_t old, uint32_t offset, unsigned width, uint32_t value) {
    if (width == 4) {
        return value;
    }
    unsigned shift = (offset & 3u) * 8;
    uint32_t mask = (width == 2 ? 0xFFFFu : 0xFFu) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}

inline uint32_t narrow(uint32_t word, uint32_t offset, unsigned width) {
    if (width == 4) {
        return word;
    }
    return (word >> ((offset & 3u) * 8)) & (width == 2 ? 0xFFFFu : 0xFFu);
}

// Maps the chip's address spaces (idempotent; also done before main by a static constructor).
void map_address_spaces();

// Bus-master access by 32-bit address, without the cost of a firmware access: registers go to
// their model, memory is read or written directly. Returns false for an address that is neither
// mapped chip memory, a firmware object in the low 4 GB nor a register.
bool master_read(uint32_t address, void* data, size_t size);
bool master_write(uint32_t address, const void* data, size_t size);
// `count` bus-master writes of `width` bytes (1, 2 or 4) from `data`, all to one address (a
// destination that does not increment): what as many calls of master_write do, a register
// model taking them in one call (Peripheral::write_beats). False at the first that fails.
bool master_write_beats(uint32_t address, unsigned width, const uint8_t* data, size_t count);
// Reads `size` bytes at once when all of them are plain memory (no register space) that
// exists; false, reading nothing, otherwise (the caller then reads beat by beat).
bool master_read_memory(uint32_t address, void* data, size_t size);

// Host pointer for a firmware address (the identity in this build).
inline void* host_pointer(uint32_t address) {
    return reinterpret_cast<void*>(uintptr_t(address));
}
inline uint32_t chip_address(const volatile void* p) {
    return uint32_t(uintptr_t(p));
}

// A vector table the firmware may point VTOR at, registered under its address (host function
// pointers are wider than the device's table entries, so the table is known by address).
using VectorHandler = void (*)();
void register_vector_table(uint32_t address, const VectorHandler* table, size_t count);

// Whether a firmware address lies in a region where device code of another image would run
// (flash, system memory, SRAM); an instruction fetch there means control left this firmware.
bool is_device_code_address(uint32_t address);

} // namespace dolv::chip
