/*
 * Puts the check for an open state folder in front of the file functions of state_folder.h. While
 * state_dir() is empty, reads report no file and writes report success without storing anything,
 * so callers need no special case.
 */
#include "dolv/sim/board.h"

#include "dolv/sim/state_folder.h"

namespace dolv::sim {

void set_state_dir(const std::string& dir) {
    if (dir.empty()) {
        return;
    }
    std::string error;
    if (!open_state_folder(dir, false, error)) {
        state_failure(error);
    }
}

const std::string& state_dir() { return opened_state_folder(); }

std::string state_path(const std::string& name) {
    if (state_dir().empty()) {
        return {};
    }
    return state_dir() + "/" + name;
}

bool read_state(const std::string& name, std::string& out) {
    if (state_dir().empty()) {
        return false;
    }
    return read_state_file(name, out);
}

// A failed write goes to state_failure, so false is not returned.
bool write_state(const std::string& name, const std::string& data) {
    if (state_dir().empty()) {
        return true;
    }
    std::string error;
    if (!write_state_file(name, data, error)) {
        state_failure(error);
    }
    return true;
}

}  // namespace dolv::sim
