#include "dolv/sim/board.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace dolv::sim {

namespace {
std::string& dir_storage() {
    static std::string dir;
    return dir;
}
}  // namespace

void set_state_dir(const std::string& dir) {
    dir_storage() = dir;
    if (!dir.empty()) {
        mkdir(dir.c_str(), 0755);
    }
}

const std::string& state_dir() { return dir_storage(); }

std::string state_path(const std::string& name) {
    if (dir_storage().empty()) {
        return {};
    }
    return dir_storage() + "/" + name;
}

bool read_state(const std::string& name, std::string& out) {
    std::string path = state_path(name);
    if (path.empty()) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool write_state(const std::string& name, const std::string& data) {
    std::string path = state_path(name);
    if (path.empty()) {
        return true;
    }
    std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o) {
            return false;
        }
        o.write(data.data(), std::streamsize(data.size()));
        if (!o) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace dolv::sim
