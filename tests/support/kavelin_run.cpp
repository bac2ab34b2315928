#include "kavelin_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fixture {

namespace {

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                remove_tree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string read_all(int fd) {
    std::string out;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            out.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return out;
}

// Forks; the child runs `child` with its stdout on a pipe. The pipe is not
// inherited by other children, so that runs started from several threads at
// once each end when their own child does.
RunResult capture(const std::function<void()> &child) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        child();
        fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    RunResult result;
    result.out = read_all(fds[0]);
    close(fds[0]);
    int wstatus = 0;
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.peak_rss_kib = usage.ru_maxrss;
    return result;
}

// A program's command line and environment, made before the fork: the child
// of a process that runs other threads must not allocate (another thread may
// have held the allocator's lock at the fork), so it only calls execve.
class Command {
  public:
    Command(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &extra_env) {
        words_.push_back(program);
        words_.insert(words_.end(), args.begin(), args.end());
        // This process's environment, with the variables of extra_env set.
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string &extra : extra_env) {
                const size_t name = extra.find('=');  // "NAME=value"
                replaced = replaced || (name != std::string::npos &&
                                        entry.compare(0, name + 1, extra, 0, name + 1) == 0);
            }
            if (!replaced) env_.push_back(entry);
        }
        env_.insert(env_.end(), extra_env.begin(), extra_env.end());
        for (std::string &w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        for (std::string &e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    [[noreturn]] void exec() const {
        execve(argv_[0], argv_.data(), envp_.data());
        _exit(127);
    }

  private:
    std::vector<std::string> words_, env_;
    std::vector<char *> argv_, envp_;
};

}  // namespace

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavelin-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    remove_tree(path_);
}

std::string kavelin_path() {
    return KAVELIN_EXE;
}

RunResult run_kavelin(const std::vector<std::string> &args, const std::string &dir,
                      unsigned long address_space_limit) {
    const Command command(kavelin_path(), args, {});
    RunResult result = capture([&] {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (address_space_limit != 0) {
            const struct rlimit limit {address_space_limit, address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        command.exec();
    });
    result.files = list_files(dir);
    return result;
}

std::string kavelin_dist_path() {
    return KAVELIN_DIST_EXE;
}

RunResult run_kavelin_dist(const std::vector<std::string> &args, const std::string &dir,
                           const std::vector<std::string> &env) {
    const Command command(kavelin_dist_path(), args, env);
    RunResult result = capture([&] {
        if (chdir(dir.c_str()) != 0) _exit(127);
        command.exec();
    });
    result.files = list_files(dir);
    return result;
}

RunResult run_in_child(const std::function<void()> &body) {
    return capture(body);
}

std::map<std::string, Bytes> list_files(const std::string &dir) {
    std::map<std::string, Bytes> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files[name] = read_file(path);
    }
    closedir(d);
    return files;
}

std::string banner_text() {
    return std::string("\nVostrel LiDAR Utilities\n\nDeveloped and maintained by ") +
           VOSTREL_BANNER_AUTHOR + "\n" + VOSTREL_BANNER_INSTITUTION + "\n" +
           VOSTREL_BANNER_ADDRESS +
           "\n\n** No warranty regarding script behavior is given or implied **"
           "\n** Acknowledging the author's efforts ensures script updates and availability **\n";
}

std::string usage_text() {
    return "\nUsage:\n"
           "Kavelin.exe <LAS_List (.asc)> <Kavelin_Prefix> <TileSize (length of side)>\n"
           "             -r Raster_Resolution [Optional]\n"
           "             -b Buffer_Size [Optional]\n"
           "             -s [Optional; Saves tile info to a .dbf file]\n\n";
}

std::string mask_elapsed(const std::string &out) {
    // "\nElapsed time <digits>.<three digits> seconds\n"
    static const std::string head = "\nElapsed time ";
    static const std::string tail = " seconds\n";
    std::string result;
    size_t from = 0;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t k = at + head.size();
        const size_t digits = k;
        while (k < out.size() && isdigit(static_cast<unsigned char>(out[k]))) ++k;
        if (k == digits || k + 4 > out.size() || out[k] != '.') continue;
        const size_t decimals = k + 1;
        k = decimals;
        while (k < out.size() && isdigit(static_cast<unsigned char>(out[k]))) ++k;
        if (k - decimals != 3 || out.compare(k, tail.size(), tail) != 0) continue;
        result += out.substr(from, at - from) + head + "<T>" + tail;
        from = k + tail.size();
    }
    return result + out.substr(from);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string command_output(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string slurm_missing() {
    const char *conf = getenv("SLURM_CONF");
    struct stat st;
    if (conf == nullptr || *conf == '\0')
        return "no Slurm cluster: start one with tools/slurm-cluster.sh and source its env.sh "
               "(SLURM_CONF is not set)";
    if (stat(conf, &st) != 0) return std::string("no Slurm cluster: SLURM_CONF=") + conf + " is missing";
    if (command_output("sinfo --noheader --format=%t 2>/dev/null").empty())
        return std::string("no Slurm cluster answers (SLURM_CONF=") + conf + ")";
    return "";
}

bool slurm_required() {
    const char *required = getenv("KAVELIN_REQUIRE_SLURM");
    return required != nullptr && strcmp(required, "1") == 0;
}

}  // namespace fixture
