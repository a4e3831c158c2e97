// The board's state folder as the simulator owns it.
//
// A state folder is a folder that holds the simulator's marker file (kStateMarkerFile), or an
// empty one (which becomes a state folder when it is opened). Nothing else is ever written to,
// cleared or locked: pointing the simulator at a folder of other files is refused.
//
// Opening a state folder takes an exclusive lock on its marker file, kept for the life of the
// process and inherited by the processes it forks (the firmware processes of a supervisor), so
// that two simulators never run on one board. A folder that cannot be created or written is
// refused when it is opened, not found out later.
//
// Every state file is written whole to a temporary file in the folder, flushed to the disk and
// renamed over the old one, so a file on disk is always one complete version. A state file that
// cannot be parsed stops the simulator with a message naming the file and what is wrong; when
// asked (set_damaged_state_files_set_aside), the file is kept aside under a new name instead
// and the model starts fresh.
//
// Host code, no firmware dependency; the failure paths end the process (through the core's exit
// when it runs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dolv::sim {

constexpr const char* kStateMarkerFile = "dolv-state-folder";

// How the simulator ends when its state folder or a state file fails it.
constexpr int kExitStateFailure = 1;

// Opens `dir` as this process's state folder: creates it when missing (its parent must exist),
// refuses anything that is not a state folder, checks that it can be written, writes the marker
// file and locks it. With `fresh`, removes everything else in the folder (after the checks and
// under the lock). A second call for the same folder does nothing. False with a message (the
// folder named) otherwise.
bool open_state_folder(const std::string& dir, bool fresh, std::string& error);

// The folder opened (empty before).
const std::string& opened_state_folder();

// Reads a whole file of the folder. False when it does not exist; any other failure to read it
// ends the process (state_failure).
bool read_state_file(const std::string& name, std::string& out);

// Writes a whole file of the folder: temporary file, flush to the disk, rename. False with a
// message on any failure (nothing is left half written).
bool write_state_file(const std::string& name, const std::string& data, std::string& error);

// Prints "dolv-sim: <message>" and ends the process with kExitStateFailure.
[[noreturn]] void state_failure(const std::string& message);

// What happens to a damaged state file: stop (the default), or keep it aside renamed.
void set_damaged_state_files_set_aside(bool set_aside);

// A state file of the folder could not be parsed (`what` says why). Either ends the process
// with a message naming the file, or renames the file to "<name>.damaged" (".damaged.1", ...:
// never replacing a file) and returns, for the model to start fresh.
void state_file_damaged(const std::string& name, const std::string& what);

// ---- Strict parsing of the state files' text format: lines of words separated by one space.

// A decimal number of at most `max`, digits only (no sign, no spaces, no leading zeros beyond
// "0" itself).
bool parse_decimal(std::string_view word, uint64_t max, uint64_t& out);

// Splits a state file into its lines (each ends with a newline; a last line without one means
// the file was cut short) and each line into its words. False with a message otherwise.
bool split_state_lines(const std::string& text, std::vector<std::vector<std::string_view>>& lines,
                       std::string& error);

} // namespace dolv::sim
