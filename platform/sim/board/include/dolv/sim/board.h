// The simulated board as a whole: where its persistent state lives.
//
// The board's persistent state (card image, backup domain, flash option bytes, OTP) lives in one
// state folder: a test starts from a fresh (empty or new) folder, a user keeps theirs between
// runs. Models that keep state read it when they are created and write it back as it changes
// (or from an exit hook of the core), each in a file of its own inside the folder.
#pragma once

#include <string>

namespace dolv::sim {

// Sets the state folder: opens it as dolv/sim/state_folder.h says (created if missing, checked,
// locked), ending the process with a message when it cannot be used. Empty: no persistence,
// every model starts fresh and nothing is written.
void set_state_dir(const std::string& dir);
const std::string& state_dir();

// Path of a state file inside the folder (empty when there is no state folder).
std::string state_path(const std::string& name);

// Reads a whole state file; false when it does not exist (or there is no state folder). A file
// that exists but cannot be read ends the process with a message.
bool read_state(const std::string& name, std::string& out);

// Writes a whole state file atomically (temporary file, then rename); no-op without a folder.
// A failed write ends the process with a message naming the file: state is never lost silently.
bool write_state(const std::string& name, const std::string& data);

}  // namespace dolv::sim
