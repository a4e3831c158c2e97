// The state folder: marker file and lock, checked writes, damaged files.

#include "dolv/sim/state_folder.h"

#include "dolv/cpu.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolv::sim {

namespace {

// State shared by the functions below. An empty `dir` means that no folder is open. `dir` and
// `lock_fd` are set together as the last step of a successful open_state_folder, so a failed
// attempt leaves them as they were.
struct Folder {
    std::string dir;
    // The open marker file that carries the flock. Closing it here would give up this process's
    // hold on the folder, so nothing does after a successful open.
    int lock_fd = -1;
    bool set_aside = false;
};

// A function-local static, built on the first call, so these functions also work when called
// during the static initialisation of another file.
Folder& folder() {
    static Folder f;
    return f;
}

constexpr const char* kMarkerText =
    "This folder holds the persistent state of a simulated DOLV Bar (dolv-sim --state).\n";

// Files that an earlier simulator, which wrote no marker, left in its state folders: such a
// folder is still the simulator's own.
constexpr const char* kUnmarkedStateFiles[] = {"backup_domain", "backup_domain.tmp"};

// 16 MiB (16,777,216 bytes). A file of exactly this size is still accepted, one byte more counts
// as damaged.
constexpr size_t kMaxStateFileBytes = 16u << 20;

// Takes the error number as an argument so that a caller can save errno before a clean-up call
// such as close() changes it.
std::string reason(int err) {
    return std::strerror(err);
}

// write() may take fewer bytes than asked: of 100 bytes it may accept 60, and the next round then
// offers the remaining 40. A call interrupted by a signal is repeated. On false, errno is still
// that of the failed write, and part of the data may be in the file.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The names in a folder (without "." and ".."); false with errno set when it cannot be read.
bool list_folder(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    ::closedir(d);
    return true;
}

// The marker settles it at once, whatever else is there. Without it, every name must be in
// kUnmarkedStateFiles: {"backup_domain"} passes, {"backup_domain", "notes.txt"} does not.
bool is_state_folder(const std::vector<std::string>& names) {
    bool only_unmarked_state = true;
    for (const std::string& n : names) {
        if (n == kStateMarkerFile) {
            return true;
        }
        bool known = false;
        for (const char* k : kUnmarkedStateFiles) {
            known = known || n == k;
        }
        only_unmarked_state = only_unmarked_state && known;
    }
    return only_unmarked_state; // also an empty folder
}

// Removes `path` and, when it is a folder, everything below it (symbolic links are removed, never
// followed). False with errno set.
bool remove_tree(int parent_fd, const char* name) {
    struct stat st;
    // Looks at the entry itself: a link to a folder is seen as a link and goes to the plain
    // unlinkat at the end.
    if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name already gone counts as removed. open_state_folder needs this: it lists the folder
        // before it deletes a leftover probe file, so the list can name a file that no longer
        // exists.
        return errno == ENOENT;
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW again, because the entry could have been exchanged for a link since the
        // fstatat.
        int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // On success the stream owns `fd` and closedir closes it; only on failure does it have to
        // be closed here.
        DIR* d = ::fdopendir(fd);
        if (d == nullptr) {
            ::close(fd);
            return false;
        }
        // The names are collected before anything is removed, so the folder does not change while
        // readdir walks it.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        bool ok = true;
        for (const std::string& n : names) {
            // Stops at the first failure, so that errno still describes it. Names are resolved
            // against the open folder, not against a path from the root.
            ok = ok && remove_tree(::dirfd(d), n.c_str());
        }
        // closedir may change errno, which open_state_folder puts into its message.
        int saved = errno;
        ::closedir(d);
        errno = saved;
        if (!ok) {
            return false;
        }
        // Only an empty folder can be removed this way, hence the contents first.
        return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
    }
    return ::unlinkat(parent_fd, name, 0) == 0;
}

} // namespace

// The order matters: the folder is judged before the marker is created, the lock is taken before
// the marker is rewritten, and the clearing comes last. Each failure after the marker is opened
// closes `fd`, which also gives up the lock.
bool open_state_folder(const std::string& dir, bool fresh, std::string& error) {
    Folder& f = folder();
    if (!f.dir.empty()) {
        // Compared as text: "state" and "./state" count as two folders, and the second is refused.
        // On a match `fresh` has no effect.
        if (f.dir == dir) {
            return true;
        }
        error = "the state folder " + f.dir + " is already in use by this process";
        return false;
    }
    if (dir.empty()) {
        error = "the state folder needs a name";
        return false;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        // Only a missing folder is created; any other failure, such as a denied permission, is
        // reported as it is.
        if (errno != ENOENT) {
            error = "cannot use the state folder " + dir + ": " + reason(errno);
            return false;
        }
        // mkdir makes one level only, so ENOENT here can be explained as a missing parent.
        if (::mkdir(dir.c_str(), 0755) != 0) {
            error = "cannot create the state folder " + dir + ": " +
                    (errno == ENOENT ? std::string("its parent folder does not exist")
                                     : reason(errno));
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        error = "the state folder " + dir + " is not a folder";
        return false;
    }
    std::vector<std::string> names;
    if (!list_folder(dir, names)) {
        error = "cannot read the state folder " + dir + ": " + reason(errno);
        return false;
    }
    if (!is_state_folder(names)) {
        error = dir + " is not a state folder: it holds other files and no " + kStateMarkerFile +
                " (give a new or empty folder)";
        return false;
    }
    std::string marker = dir + "/" + kStateMarkerFile;
    // No O_TRUNC: the lock is not held yet, and another simulator may own this file. A marker that
    // is a symbolic link is refused by O_NOFOLLOW. With O_CLOEXEC a forked child keeps the
    // descriptor, but a program started by exec does not.
    int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write the state folder " + dir + ": " + reason(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "the marker " + marker + " is not a file";
        return false;
    }
    // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK; without it the start would hang
    // until the other simulator ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        error = err == EWOULDBLOCK ? "the state folder " + dir + " is in use by another simulator"
                                   : "cannot lock the state folder " + dir + ": " + reason(err);
        return false;
    }
    size_t len = std::strlen(kMarkerText);
    // The text is written anew on each open, so a marker left empty by a killed run is filled
    // again.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        !write_all(fd, kMarkerText, len)) {
        int err = errno;
        ::close(fd);
        error = "cannot write the state folder " + dir + ": " + reason(err);
        return false;
    }
    // State files are written by a rename inside the folder: check that the folder itself takes
    // new files.
    std::string probe = marker + ".probe";
    int p = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The lock is held by now, so no other simulator is using this name, and one more try is
    // enough.
    if (p < 0 && errno == EEXIST) {
        ::unlink(probe.c_str()); // our own, left by a simulator that was killed here
        p = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (p < 0) {
        int err = errno;
        ::close(fd);
        error = "cannot write the state folder " + dir + ": " + reason(err);
        return false;
    }
    ::close(p);
    ::unlink(probe.c_str());
    // `names` was read before the marker was created. The marker must survive the clearing: the
    // lock belongs to that very file, and if it were removed, a second simulator could create and
    // lock a new one.
    if (fresh) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = dfd >= 0;
        for (const std::string& n : names) {
            if (ok && n != kStateMarkerFile) {
                // After a failure `ok` stays false and the remaining names are left, so the folder
                // can end up partly cleared.
                ok = remove_tree(dfd, n.c_str());
                if (!ok) {
                    error = "cannot clear the state folder " + dir + " (" + n + "): " +
                            reason(errno);
                }
            }
        }
        if (dfd < 0) {
            error = "cannot clear the state folder " + dir + ": " + reason(errno);
        } else {
            ::close(dfd);
        }
        if (!ok) {
            ::close(fd);
            return false;
        }
    }
    f.dir = dir;
    f.lock_fd = fd; // held until the process (and every child that inherited it) ends
    return true;
}

const std::string& opened_state_folder() {
    return folder().dir;
}

// `out` counts only when this returns true. False also follows a damaged file that was set aside,
// so the caller starts fresh just as if the file had never existed.
bool read_state_file(const std::string& name, std::string& out) {
    std::string path = folder().dir + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return false;
        }
        state_failure("cannot read " + path + ": " + reason(errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        state_failure("cannot read " + path + ": not a file");
    }
    // Tested before reading, so that a huge file is not loaded first; the loop tests again because
    // the file may grow meanwhile.
    if (size_t(st.st_size) > kMaxStateFileBytes) {
        ::close(fd);
        state_file_damaged(name, "it is too large (" + std::to_string(st.st_size) + " bytes)");
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int err = errno;
            ::close(fd);
            state_failure("cannot read " + path + ": " + reason(err));
        }
        if (n == 0) {
            break;
        }
        out.append(buf, size_t(n));
        if (out.size() > kMaxStateFileBytes) {
            ::close(fd);
            state_file_damaged(name, "it is too large");
            return false;
        }
    }
    ::close(fd);
    return true;
}

// The temporary file lies in the same folder because rename replaces a file in one step only
// within one file system. Whoever opens `name` gets the old content or the new, not a mixture.
bool write_state_file(const std::string& name, const std::string& data, std::string& error) {
    const std::string& dir = folder().dir;
    if (dir.empty()) {
        error = "no state folder is open";
        return false;
    }
    std::string path = dir + "/" + name;
    std::string tmp = path + ".tmp";
    // O_TRUNC drops what a killed run may have left under this name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + tmp + ": " + reason(errno);
        return false;
    }
    if (!write_all(fd, data.data(), data.size())) {
        // The message is built before close and unlink, which may change errno.
        error = "cannot write " + tmp + ": " + reason(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // Some file systems report a failed write only at close, so this must be checked before the
    // old file is replaced.
    if (::close(fd) != 0) {
        error = "cannot write " + tmp + ": " + reason(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + reason(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void state_failure(const std::string& message) {
    std::fprintf(stderr, "dolv-sim: %s\n", message.c_str());
    std::fflush(stderr);
    if (cpu::is_running()) {
        cpu::exit(kExitStateFailure);
    }
    std::exit(kExitStateFailure);
}

void set_damaged_state_files_set_aside(bool set_aside) {
    folder().set_aside = set_aside;
}

// state_failure does not return, so the loop is reached only when setting aside is on. The names
// tried are "<name>.damaged", "<name>.damaged.1" and so on up to "<name>.damaged.999"; when all
// are taken the process ends.
void state_file_damaged(const std::string& name, const std::string& what) {
    const std::string& dir = folder().dir;
    std::string path = dir + "/" + name;
    if (!folder().set_aside) {
        state_failure(path + " is damaged: " + what +
                      " (--set-aside-damaged keeps it aside and starts that part of the board "
                      "fresh)");
    }
    for (unsigned i = 0; i < 1000; ++i) {
        std::string aside = path + ".damaged" + (i == 0 ? std::string() : "." + std::to_string(i));
        // Never replaces a file: a name already taken is skipped.
        int r = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (r != 0 && errno == EINVAL) {
            // A file system without that rename: a hard link fails on a taken name too.
            r = ::link(path.c_str(), aside.c_str());
            if (r == 0 && ::unlink(path.c_str()) != 0) {
                state_failure("cannot set aside " + path + ": " + reason(errno));
            }
        }
        if (r == 0) {
            std::fprintf(stderr, "dolv-sim: %s is damaged: %s; kept aside as %s, starting fresh\n",
                         path.c_str(), what.c_str(), aside.c_str());
            return;
        }
        // EEXIST, from the rename or from the link, means that this name is taken and the next one
        // is tried. Another error would be the same for each name.
        if (errno != EEXIST) {
            state_failure("cannot set aside " + path + ": " + reason(errno));
        }
    }
    state_failure("cannot set aside " + path + ": too many damaged copies beside it");
}

// `out` is written only on success. The limit of 20 digits is the length of UINT64_MAX,
// 18446744073709551615.
bool parse_decimal(std::string_view word, uint64_t max, uint64_t& out) {
    if (word.empty() || word.size() > 20 || (word.size() > 1 && word[0] == '0')) {
        return false;
    }
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
        uint64_t d = uint64_t(c - '0');
        // Tests v * 10 + d before computing it, since the sum would wrap around. With v =
        // 1844674407370955161 the digit 5 still fits (the limit is that same v), while for 6 the
        // limit is one lower and the word is refused.
        if (v > (UINT64_MAX - d) / 10) {
            return false;
        }
        v = v * 10 + d;
    }
    if (v > max) {
        return false;
    }
    out = v;
    return true;
}

// The words are views into `text`, which must outlive `lines` unchanged. On failure `lines` holds
// the lines before the bad one.
bool split_state_lines(const std::string& text, std::vector<std::vector<std::string_view>>& lines,
                       std::string& error) {
    lines.clear();
    if (text.empty()) {
        error = "it is empty";
        return false;
    }
    if (text.back() != '\n') {
        error = "it is cut short (its last line has no end)";
        return false;
    }
    std::string_view all(text);
    size_t start = 0;
    while (start < all.size()) {
        // Always finds one, as the text is known to end with a newline.
        size_t end = all.find('\n', start);
        std::string_view line = all.substr(start, end - start);
        unsigned number = unsigned(lines.size() + 1);
        std::vector<std::string_view> words;
        size_t w = 0;
        // Runs one step past the last character, so that the end of the line closes a word just as
        // a space does.
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size()) {
                unsigned char c = (unsigned char)line[i];
                if (c != ' ' && (c < 0x21 || c > 0x7E)) {
                    error = "line " + std::to_string(number) + " holds a byte that is not text";
                    return false;
                }
                if (c != ' ') {
                    continue;
                }
            }
            // `w` is where the current word starts, so i == w means an empty word. In "a  1" the
            // first space closes "a" and sets w to 2, where the second space stands. In "a 1 " the
            // end of the line is met at i = w = 4.
            if (i == w) {
                error = "line " + std::to_string(number) +
                        (line.empty() ? std::string(" is empty") : " has a stray space");
                return false;
            }
            words.push_back(line.substr(w, i - w));
            w = i + 1;
        }
        lines.push_back(std::move(words));
        start = end + 1;
    }
    return true;
}

} // namespace dolv::sim
