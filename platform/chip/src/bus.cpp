// The chip's address spaces in the host process and the dispatch of register accesses.

#include "dolv/chip.h"

#include "chip/cortex_m33.h"
#include "chip/memory_map.h"
#include "chip/reg.h"
#include "dolv/cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace dolv::chip {

namespace {

struct Space {
    uint32_t base;
    uint32_t size;
    uint32_t grain; // granularity of the model table
    bool registers; // register space (models attach) rather than memory
};

// The regions of the device's address map that exist in the host process.
constexpr Space kSpaces[] = {
    {FLASH_BASE, 0x00400000u, 0, false},         // 4 MiB of flash
    {SYSTEM_MEMORY_BASE, 0x00020000u, 0, false}, // boot loader, OTP, device information
    {SRAM1_BASE, SRAM_SIZE_MAX, 0, false},       // SRAM (only images loaded at run time use it)
    {PERIPH_BASE, 0x08000000u, 1024, true},      // the peripheral buses
    {PPB_BASE, 0x00100000u, 16, true},           // the core's private peripherals
};

constexpr uint32_t kRegisterCycles = 4;

struct Table {
    const Space* space;
    Peripheral** slots;
};

Table tables[2];
bool mapped = false;

[[noreturn]] void fatal(const char* what, uint32_t address) {
    std::fprintf(stderr, "\r\n[simulated chip] %s (0x%08x)\r\n", what, address);
    if (cpu::is_running()) {
        cpu::exit(cpu::kExitHalted);
    }
    std::abort();
}

Peripheral** slot_for(uint32_t address) {
    for (Table& t : tables) {
        if (t.space != nullptr && address >= t.space->base &&
            address - t.space->base < t.space->size) {
            return &t.slots[(address - t.space->base) / t.space->grain];
        }
    }
    return nullptr;
}

Peripheral* model_at(uint32_t address) {
    Peripheral** s = slot_for(address);
    return s ? *s : nullptr;
}

std::map<uint32_t, std::pair<const VectorHandler*, size_t>>& vector_tables() {
    static std::map<uint32_t, std::pair<const VectorHandler*, size_t>> tables;
    return tables;
}

void memory_access(uint32_t address, void* data, size_t size, bool write) {
    void* p = host_pointer(address);
    if (write) {
        std::memcpy(p, data, size);
    } else {
        std::memcpy(data, p, size);
    }
}

// Model access (or plain memory for blocks without a model).
uint32_t register_read(uint32_t address, unsigned width) {
    Peripheral* p = model_at(address);
    if (p != nullptr) {
        return p->read(address - p->base(), width);
    }
    uint32_t v = 0;
    memory_access(address, &v, width, false);
    return v;
}

void register_write(uint32_t address, unsigned width, uint32_t value) {
    Peripheral* p = model_at(address);
    if (p != nullptr) {
        p->write(address - p->base(), width, value);
        return;
    }
    memory_access(address, &value, width, true);
}

// Whether a space can be mapped at its address (nothing of the process lies there yet).
bool space_is_free(const Space& s) {
    void* want = host_pointer(s.base);
    void* got = mmap(want, s.size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
        return false;
    }
    munmap(got, s.size);
    return got == want;
}

// The kernel places the process's data segment (brk) at a random address of the first gigabyte,
// where it can lie on one of the chip's spaces. Then the program runs itself again without
// address randomisation, which puts the data segment right behind the program.
__attribute__((constructor)) void map_at_start(int argc, char** argv, char** envp) {
    (void)argc;
    (void)envp;
    // The data segment exists only once something was allocated: make sure it does.
    void* probe = std::malloc(1);
    bool clash = false;
    for (const Space& s : kSpaces) {
        clash = clash || !space_is_free(s);
    }
    std::free(probe);
    if (clash && getenv("DOLV_CHIP_REEXEC") == nullptr) {
        int current = personality(0xffffffff);
        if (current != -1 && !(current & ADDR_NO_RANDOMIZE) &&
            personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE) != -1) {
            setenv("DOLV_CHIP_REEXEC", "1", 1);
            execve("/proc/self/exe", argv, environ);
        }
    }
    map_address_spaces();
}

} // namespace

void attach_core_peripherals();

void map_address_spaces() {
    if (mapped) {
        return;
    }
    mapped = true;
    int t = 0;
    for (const Space& s : kSpaces) {
        void* want = host_pointer(s.base);
        void* got = mmap(want, s.size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (got != want) {
            fatal("cannot map the chip's address space at its address", s.base);
        }
        if (s.registers) {
            tables[t].space = &s;
            tables[t].slots =
                static_cast<Peripheral**>(std::calloc(s.size / s.grain, sizeof(Peripheral*)));
            ++t;
        }
    }
    attach_core_peripherals();
}

bool is_device_code_address(uint32_t address) {
    for (const Space& s : kSpaces) {
        if (!s.registers && address >= s.base && address - s.base < s.size) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

Peripheral::Peripheral(const char* name, uint32_t base, uint32_t size)
    : name_(name), base_(base), size_(size) {
    map_address_spaces();
    for (uint32_t a = base; a < base + size;) {
        Peripheral** s = slot_for(a);
        if (s == nullptr) {
            fatal("a peripheral model outside the register space", a);
        }
        if (*s != nullptr) {
            fatal("two peripheral models at one address", a);
        }
        *s = this;
        const Space* space = nullptr;
        for (Table& t : tables) {
            if (t.space && a >= t.space->base && a - t.space->base < t.space->size) {
                space = t.space;
            }
        }
        a += space->grain;
    }
    std::memset(host_pointer(base), 0, size);
}

Peripheral::~Peripheral() {
    for (uint32_t a = base_; a < base_ + size_;) {
        Peripheral** s = slot_for(a);
        const Space* space = nullptr;
        for (Table& t : tables) {
            if (t.space && a >= t.space->base && a - t.space->base < t.space->size) {
                space = t.space;
            }
        }
        if (*s == this) {
            *s = nullptr;
        }
        a += space->grain;
    }
}

uint32_t Peripheral::read(uint32_t offset, unsigned width) {
    return load(offset, width);
}

void Peripheral::write(uint32_t offset, unsigned width, uint32_t value) {
    store(offset, value, width);
}

void Peripheral::write_beats(uint32_t offset, unsigned width, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, data + i * width, width);
        write(offset, width, v);
    }
}

uint32_t Peripheral::load(uint32_t offset, unsigned width) const {
    uint32_t v = 0;
    std::memcpy(&v, host_pointer(base_ + offset), width);
    return v;
}

void Peripheral::store(uint32_t offset, uint32_t value, unsigned width) {
    std::memcpy(host_pointer(base_ + offset), &value, width);
}

uint32_t& Peripheral::reg(uint32_t offset) {
    return *static_cast<uint32_t*>(host_pointer(base_ + (offset & ~3u)));
}

// ---------------------------------------------------------------------------------------------

uint32_t bus_read(const volatile void* reg, unsigned width) {
    uint32_t v = register_read(chip_address(reg), width);
    if (cpu::is_running()) {
        cpu::spend(kRegisterCycles);
        cpu::point();
    }
    return v;
}

void bus_write(volatile void* reg, unsigned width, uint32_t value) {
    register_write(chip_address(reg), width, value);
    if (cpu::is_running()) {
        cpu::spend(kRegisterCycles);
        cpu::point();
    }
}

namespace {
// The width of one bus access of a DMA beat to registers: a word, a half-word or a byte, as the
// address's alignment and the bytes left allow.
unsigned register_beat(uint32_t address, size_t left) {
    if (left >= 4 && (address & 3u) == 0) {
        return 4;
    }
    return left >= 2 && (address & 1u) == 0 ? 2 : 1;
}

// Whether memory at a 32-bit address exists in the process (a chip memory space or a firmware
// object in the low 4 GB), page by page; the last few pages found are remembered, as transfers
// walk through the same pages beat after beat (a source and a destination, several channels at
// once). Nothing answers elsewhere: a bus error.
bool memory_exists(uint32_t address, size_t size) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    constexpr unsigned kKnownPages = 8;
    static uintptr_t known[kKnownPages] = {}; // pages that exist (0: none yet)
    static unsigned next_known = 0;
    uintptr_t first = uintptr_t(address) & ~(page - 1);
    uintptr_t last = (uintptr_t(address) + size - 1) & ~(page - 1);
    for (uintptr_t p = first; p <= last; p += page) {
        if (std::find(std::begin(known), std::end(known), p) != std::end(known)) {
            continue;
        }
        // Read one byte of the page through the kernel, which answers EFAULT rather than
        // faulting where nothing is mapped or the page is inaccessible
        char byte = 0;
        iovec local = {&byte, 1};
        iovec remote = {host_pointer(uint32_t(p)), 1};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != 1) {
            return false;
        }
        known[next_known] = p;
        next_known = (next_known + 1) % kKnownPages;
    }
    return true;
}
} // namespace

bool master_read(uint32_t address, void* data, size_t size) {
    if (slot_for(address) != nullptr) {
        // Registers: the widest aligned access that fits (a half-word beat is one access).
        auto* out = static_cast<uint8_t*>(data);
        for (size_t i = 0; i < size;) {
            unsigned w = register_beat(uint32_t(address + i), size - i);
            uint32_t v = register_read(uint32_t(address + i), w);
            std::memcpy(out + i, &v, w);
            i += w;
        }
        return true;
    }
    if (address == 0 || uint64_t(address) + size > (1ull << 32) || !memory_exists(address, size)) {
        return false;
    }
    memory_access(address, data, size, false);
    return true;
}

bool master_write(uint32_t address, const void* data, size_t size) {
    if (slot_for(address) != nullptr) {
        auto* in = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size;) {
            unsigned w = register_beat(uint32_t(address + i), size - i);
            uint32_t v = 0;
            std::memcpy(&v, in + i, w);
            register_write(uint32_t(address + i), w, v);
            i += w;
        }
        return true;
    }
    if (address == 0 || uint64_t(address) + size > (1ull << 32) || !memory_exists(address, size)) {
        return false;
    }
    memory_access(address, const_cast<void*>(data), size, true);
    return true;
}

bool master_write_beats(uint32_t address, unsigned width, const uint8_t* data, size_t count) {
    Peripheral* p = model_at(address);
    if (p != nullptr && (width == 1 || width == 2 || width == 4) &&
        register_beat(address, width) == width) {
        p->write_beats(address - p->base(), width, data, count);
        return true;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!master_write(address, data + i * width, width)) {
            return false;
        }
    }
    return true;
}

bool master_read_memory(uint32_t address, void* data, size_t size) {
    if (size == 0 || address == 0 || uint64_t(address) + size > (1ull << 32) ||
        slot_for(address) != nullptr || slot_for(uint32_t(address + size - 1)) != nullptr ||
        !memory_exists(address, size)) {
        return false;
    }
    memory_access(address, data, size, false);
    return true;
}

void register_vector_table(uint32_t address, const VectorHandler* table, size_t count) {
    vector_tables()[address] = {table, count};
}

bool find_vector_table(uint32_t address, const VectorHandler** table, size_t* count) {
    auto it = vector_tables().find(address);
    if (it == vector_tables().end()) {
        return false;
    }
    *table = it->second.first;
    *count = it->second.second;
    return true;
}

} // namespace dolv::chip
