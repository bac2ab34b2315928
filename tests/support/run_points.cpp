// Test support: points of a running program found by what it has written
// (see run_points.h).
#include "run_points.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace fixture {

// A folder that cannot be opened counts as 0 bytes, for instance before the program has created
// it.
uint64_t bytes_under(const std::string &dir,
                     const std::function<bool(const std::string &name)> &counted) {
    uint64_t total = 0;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // An entry gone since readdir is skipped, as the program may still be changing the folder.
        // Symbolic links are not followed, so they add nothing.
        if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            total += bytes_under(dir + "/" + name, counted);
        else if (S_ISREG(st.st_mode) && (!counted || counted(name)))
            total += static_cast<uint64_t>(st.st_size);
    }
    closedir(d);
    return total;
}

bool watch_until(const StartedChild &child, const std::function<bool()> &reached,
                 unsigned seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // The child's end is checked again after `reached` holds, so a condition met only once the
        // run has finished gives false.
        if (reached()) return !child.ended();
        if (child.ended()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::string lock_file(const std::string &dir, const std::string &prefix) {
    const size_t slash = prefix.rfind('/');
    // The slash stays with the folder: prefix "out/t" in "d" gives "d/out/.t.kavelin-lock".
    const std::string folder = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    return dir + "/" + folder + "." + base + ".kavelin-lock";
}

bool lock_names(const std::string &path, pid_t pid) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The newlines around the number keep pid 12 from matching "pid 123"; the size test keeps
    // size() - 5 from wrapping on a short text.
    return text.find("\npid " + std::to_string(pid) + "\n") != std::string::npos &&
           text.size() >= 5 && text.compare(text.size() - 5, 5, "\nend\n") == 0;
}

void reap_all_children() {
    // Without children left, waitpid fails with ECHILD, which ends the loop.
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

}  // namespace fixture
