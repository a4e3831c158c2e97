// dolv-register-map: prints the declared register map of every peripheral model
// (dolv/sim/declared.h), for platform/sim/declared/register_map.txt:
//   dolv-register-map > platform/sim/declared/register_map.txt

#include "dolv/cpu.h"
#include "dolv/sim/declared.h"

#include <cstdio>
#include <string>

namespace {
// Runs on the simulated core in virtual time, attaches the declared models, writes their map to
// standard output and ends the process with 0, or 1 after a failed write.
void print_map() {
    dolv::sim::attach_declared_models();
    std::string map = dolv::sim::declared_register_map();
    // The flush belongs to the check: a full disk may show only when buffered bytes are written
    // out.
    bool ok = std::fwrite(map.data(), 1, map.size(), stdout) == map.size() && std::fflush(stdout) == 0;
    if (!ok) {
        std::fprintf(stderr, "dolv-register-map: cannot write the map\n");
    }
    dolv::cpu::exit(ok ? 0 : 1);
}
} // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: dolv-register-map > register_map.txt\n");
        return 2;
    }
    dolv::cpu::Config config;
    config.mode = dolv::cpu::TimeMode::Virtual;
    dolv::cpu::run(config, print_map);
}
