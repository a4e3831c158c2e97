// The strictness tests of every declared model, made from register_map.txt (the declarations
// as dolv-register-map printed them): through the firmware's own register accesses, each
// read-only field keeps its value when written, each reserved field and every undeclared word
// of a bank read 0 after a write of ones, each write-only field reads 0, and each locked field
// takes a write while its lock is open and keeps its value while the lock holds. The map itself
// must match the models' declarations: a change of a field's kind shows as a failure here until
// the map is made again, and the checks run from the map, not from the code under test.

#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/registers.h"
#include "dolv/sim/declared.h"
#include "stm32u5xx.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace dolv;

namespace {

// One reg line of the map. The fields from ro to locked are bit masks over the 32-bit register,
// and bank is the absolute address of instance 0.
struct MapReg {
    std::string block;
    uint32_t bank = 0;
    unsigned count = 1;
    uint32_t stride = 0;
    std::string name;
    uint32_t offset = 0, reset = 0, ro = 0, w1c = 0, cor = 0, rsvd = 0, wo = 0, locked = 0;
    bool key = false;
};

// A file that cannot be opened gives an empty string, so the comparison with the live map then
// lists each live line as an addition.
std::string read_file(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<MapReg> parse_map(const std::string& text) {
    std::vector<MapReg> regs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        // Lock lines are skipped: the checks ask the bank itself to open or hold a lock.
        if (kind != "reg") {
            continue;
        }
        MapReg r;
        std::string bank, stride, offset, reset, ro, w1c, cor, rsvd, wo, locked, key;
        // Fields are taken by position, so this order must follow the one declared_register_map()
        // prints. The count is read straight as a decimal number; the others go through num.
        f >> r.block >> bank >> r.count >> stride >> r.name >> offset >> reset >> ro >> w1c >>
            cor >> rsvd >> wo >> locked >> key;
        r.key = key == "key";
        // Base 16 accepts the 0x prefix. A missing or non-numeric field makes stoul throw, so a
        // damaged line cannot pass as zeros.
        auto num = [](const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); };
        r.bank = num(bank);
        r.stride = num(stride);
        r.offset = num(offset);
        r.reset = num(reset);
        r.ro = num(ro);
        r.w1c = num(w1c);
        r.cor = num(cor);
        r.rsvd = num(rsvd);
        r.wo = num(wo);
        r.locked = num(locked);
        regs.push_back(r);
    }
    return regs;
}

const std::vector<MapReg>& map_registers() {
    // Parsed on the first call and kept, so references and pointers into the list stay valid for
    // the whole run.
    static const std::vector<MapReg> regs = parse_map(read_file(DOLV_REGISTER_MAP));
    return regs;
}

std::vector<std::string> map_blocks() {
    std::vector<std::string> blocks;
    std::set<std::string> seen;
    for (const MapReg& r : map_registers()) {
        // A block with several banks or registers is listed once, at its first appearance in the
        // map.
        if (seen.insert(r.block).second) {
            blocks.push_back(r.block);
        }
    }
    return blocks;
}

uint32_t rd(uint32_t address) {
    // The chip address is turned into a host pointer first, and the access is a full 32-bit word.
    return chip::bus_read(chip::host_pointer(address), 4);
}
void wr(uint32_t address, uint32_t value) {
    chip::bus_write(chip::host_pointer(address), 4, value);
}

// What every model needs before the firmware's accesses reach it: its bus clock (every clock
// on), write access to the backup domain, the RTC's write protection open, and a running USB
// PHY (the OTG core's registers need it).
void open_the_chip() {
    for (uint32_t at : {offsetof(RCC_TypeDef, AHB1ENR), offsetof(RCC_TypeDef, AHB2ENR1),
                        offsetof(RCC_TypeDef, AHB2ENR2), offsetof(RCC_TypeDef, AHB3ENR),
                        offsetof(RCC_TypeDef, APB1ENR1), offsetof(RCC_TypeDef, APB1ENR2),
                        offsetof(RCC_TypeDef, APB2ENR), offsetof(RCC_TypeDef, APB3ENR)}) {
        wr(RCC_BASE + at, 0xFFFFFFFFu);
    }
    wr(PWR_BASE + offsetof(PWR_TypeDef, DBPR), PWR_DBPR_DBP);
    // The two keys must be written in this order, after DBP has opened the backup domain.
    wr(RTC_BASE + offsetof(RTC_TypeDef, WPR), 0xCA);
    wr(RTC_BASE + offsetof(RTC_TypeDef, WPR), 0x53);
    uint32_t cr = RCC_BASE + offsetof(RCC_TypeDef, CR);
    wr(cr, rd(cr) | RCC_CR_HSEON);
    // The wait is bounded, so an oscillator that never reports ready cannot hang the test.
    for (int i = 0; i < 100000 && !(rd(cr) & RCC_CR_HSERDY); ++i) {
    }
    uint32_t phy = SYSCFG_BASE + offsetof(SYSCFG_TypeDef, OTGHSPHYCR);
    wr(phy, 3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos);
    wr(phy, (3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos) | SYSCFG_OTGHSPHYCR_EN);
    uint32_t svmcr = PWR_BASE + offsetof(PWR_TypeDef, SVMCR);
    uint32_t vosr = PWR_BASE + offsetof(PWR_TypeDef, VOSR);
    // Read, then written back with one bit added, so the other bits of these power registers stay
    // as they were.
    wr(svmcr, rd(svmcr) | PWR_SVMCR_USV);
    wr(vosr, rd(vosr) | PWR_VOSR_USBPWREN);
}

// Both the block's name and the absolute address must match, since a block can own several banks.
// Returns null when no attached bank fits.
chip::RegisterBank* find_bank(const MapReg& r) {
    for (chip::RegisterBank* b : chip::register_banks()) {
        if (r.block == b->block().name() && b->block().base() + b->base() == r.bank) {
            return b;
        }
    }
    return nullptr;
}

// The model's own view of one instance, kept and put back around each check.
struct Snapshot {
    // Words are saved and restored through value() rather than rd and wr, so the copy does not
    // depend on the access rules being tested. It covers one instance of one bank; what
    // open_the_chip() changes in other banks stays.
    chip::RegisterBank* bank;
    unsigned instance;
    std::vector<uint32_t> words;
    Snapshot(chip::RegisterBank* b, unsigned i) : bank(b), instance(i) {
        for (uint32_t at = 0; at < b->span(); at += 4) {
            words.push_back(b->value(i, at));
        }
    }
    ~Snapshot() {
        for (uint32_t at = 0; at < bank->span(); at += 4) {
            bank->value(instance, at) = words[at / 4];
        }
    }
};

std::string where(const MapReg& r, unsigned instance) {
    std::string s = r.block + " " + r.name;
    if (r.count > 1) {
        s += " (instance " + std::to_string(instance) + ")";
    }
    return s;
}

// Each kind of field is tested under its own Snapshot, taken before open_the_chip(), so one
// check's writes to this instance do not carry over into the next.
void check_register(chip::RegisterBank* bank, const MapReg& r, unsigned i) {
    uint32_t address = r.bank + i * r.stride + r.offset;
    if (r.key) { // any write but the unlock sequence locks the block: it only reads 0
        EXPECT_EQ(rd(address), 0u) << where(r, i) << ": a key register reads back";
        return;
    }
    // Bits with no special access kind, the ones expected to read back what was written.
    uint32_t plain = ~(r.ro | r.w1c | r.cor | r.rsvd | r.wo);
    if (r.ro != 0) {
        Snapshot keep(bank, i);
        open_the_chip();
        uint32_t before = rd(address);
        // Each read-only bit is written with the opposite of its value, while write-one-to-clear
        // bits get 0 so that no flag is cleared by accident. With before 0x35, ro 0x0F and w1c
        // 0x30 the write is 0x0A, and the low four bits must still read 0x5.
        wr(address, (before & ~r.w1c) ^ r.ro);
        EXPECT_EQ(rd(address) & r.ro, before & r.ro) << where(r, i) << ": read-only bits changed";
    }
    if (r.rsvd != 0) {
        Snapshot keep(bank, i);
        open_the_chip();
        uint32_t before = rd(address);
        wr(address, (before & ~r.w1c) | r.rsvd);
        EXPECT_EQ(rd(address) & r.rsvd, 0u) << where(r, i) << ": reserved bits read back";
    }
    if (r.wo != 0) {
        Snapshot keep(bank, i);
        open_the_chip();
        wr(address, (rd(address) & ~r.w1c) | r.wo);
        EXPECT_EQ(rd(address) & r.wo, 0u) << where(r, i) << ": write-only bits read back";
    }
    // Locked bits of another kind, such as read-only ones, are left out: they would not follow a
    // write even with the lock open.
    uint32_t locked = r.locked & plain;
    if (locked != 0) {
        {
            Snapshot keep(bank, i);
            open_the_chip();
            // The lock may already be open after open_the_chip(), so it is released only when it
            // holds.
            if (bank->locked_now(i, r.offset)) {
                bank->engage_lock(i, r.offset, false);
            }
            // Inverting the locked bits makes a refused write visible. If the register reads 0xC
            // and locked is 0x4, 0x8 is written and bit 2 must read 0.
            uint32_t want = (rd(address) & ~r.w1c) ^ locked;
            wr(address, want);
            EXPECT_EQ(rd(address) & locked, want & locked)
                << where(r, i) << ": locked bits refuse a write while the lock is open";
        }
        {
            // The first scope has ended, so the original words are back before the lock is engaged
            // for the opposite check.
            Snapshot keep(bank, i);
            open_the_chip();
            if (!bank->engage_lock(i, r.offset, true)) {
                ADD_FAILURE() << where(r, i) << ": locked bits, but nothing declares the lock";
                return;
            }
            uint32_t before = rd(address);
            // The same inverted write as above, but now the old value has to survive.
            wr(address, (before & ~r.w1c) ^ locked);
            EXPECT_EQ(rd(address) & locked, before & locked)
                << where(r, i) << ": locked bits took a write while the lock holds";
            // Released while keep is still alive, so the lock is open again before the saved words
            // are put back.
            bank->engage_lock(i, r.offset, false);
        }
    }
}

void check_block(const std::string& block) {
    sim::attach_declared_models();
    std::map<uint32_t, std::set<uint32_t>> declared; // bank address -> register offsets
    for (const MapReg& r : map_registers()) {
        if (r.block != block) {
            continue;
        }
        chip::RegisterBank* bank = find_bank(r);
        if (bank == nullptr) {
            // Recorded without stopping, so the block's other banks are still checked. The missing
            // bank does not enter declared, which is why the second loop can use find_bank()
            // without a null test.
            ADD_FAILURE() << block << ": no register bank at " << std::hex << r.bank;
            continue;
        }
        declared[r.bank].insert(r.offset);
        for (unsigned i = 0; i < r.count; ++i) {
            check_register(bank, r, i);
        }
    }
    // Words of a bank that no register names are reserved: they read 0 whatever is written.
    for (const auto& [address, offsets] : declared) {
        // The count and stride are repeated on each line of a bank, so its first line is enough.
        // One exists, because the addresses in declared came from these same lines.
        const MapReg* first = nullptr;
        for (const MapReg& r : map_registers()) {
            if (r.block == block && r.bank == address) {
                first = &r;
                break;
            }
        }
        chip::RegisterBank* bank = find_bank(*first);
        for (unsigned i = 0; i < first->count; ++i) {
            for (uint32_t at = 0; at < bank->span(); at += 4) {
                if (offsets.count(at) != 0) {
                    continue;
                }
                Snapshot keep(bank, i);
                open_the_chip();
                uint32_t a = address + i * first->stride + at;
                wr(a, 0xFFFFFFFFu);
                // The offset in the message counts from the bank's base, instances included: with
                // a stride of 0x20, word 0x1C of instance 1 is shown as +0x3C.
                EXPECT_EQ(rd(a), 0u) << block << " +0x" << std::hex << (a - address)
                                     << ": an undeclared word reads back";
            }
        }
    }
    dolv::test::finish();
}

} // namespace

TEST(DeclaredRegisters, TheMapIsTheModelsOwnDeclaration) {
    test::CoreResult r = test::run_on_core([] {
        sim::attach_declared_models();
        std::string live = sim::declared_register_map();
        std::string file = read_file(DOLV_REGISTER_MAP);
        // The whole text is compared, so order and repeated lines count too. The sets below only
        // serve the message and ignore both: a map that differs in order alone fails with no lines
        // listed.
        if (live != file) {
            std::istringstream a(live), b(file);
            std::set<std::string> in_live, in_file;
            for (std::string l; std::getline(a, l);) {
                in_live.insert(l);
            }
            for (std::string l; std::getline(b, l);) {
                in_file.insert(l);
            }
            std::string diff;
            for (const std::string& l : in_file) {
                // A changed register shows up twice, as its old line with - and its new line with
                // +.
                if (!in_live.count(l)) {
                    diff += "- " + l + "\n";
                }
            }
            for (const std::string& l : in_live) {
                if (!in_file.count(l)) {
                    diff += "+ " + l + "\n";
                }
            }
            ADD_FAILURE() << "the models' declarations differ from " DOLV_REGISTER_MAP
                             " (- the map, + the models); when the change is meant, make the map "
                             "again: dolv-register-map > " DOLV_REGISTER_MAP "\n"
                          << diff;
        }
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}

// The parameter is a block name from the map, so each block is a test of its own and a failure
// names the block.
class DeclaredModel : public testing::TestWithParam<std::string> {};

TEST_P(DeclaredModel, HonoursEveryDeclaredField) {
    std::string block = GetParam();
    // The name is captured by value, so the function run on the core has its own copy.
    test::CoreResult r = test::run_on_core([block] { check_block(block); });
    EXPECT_CORE_PASSED(r);
}

INSTANTIATE_TEST_SUITE_P(Map, DeclaredModel, testing::ValuesIn(map_blocks()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string n;
                             for (char c : info.param) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // parameter's name, so A-1 becomes A_1. The cast is needed
                                 // because isalnum is undefined for negative char values.
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return n;
                         });
