#include "kavelin_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "file_trees.h"

namespace fixture {

namespace {

// A run's result with the regular files its directory holds after it.
RunResult with_files(ChildRun run, const std::string &dir) {
    // The cast assigns only the ChildRun part of the result; the files are listed separately.
    RunResult result;
    static_cast<ChildRun &>(result) = std::move(run);
    result.files = list_files(dir);
    return result;
}

// The words come out in order of name, each name once, because the map keeps them so: {B: 2, A: 1}
// gives "A=1", "B=2".
std::vector<std::string> env_words(const std::map<std::string, std::string> &env) {
    std::vector<std::string> words;
    for (const auto &[name, value] : env) words.push_back(name + "=" + value);
    return words;
}

}  // namespace

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be made at the root of the
    // file system.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavelin-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    remove_tree(path_);
}

ScopedVariable::ScopedVariable(const std::string &name, const char *value) : name_(name) {
    if (const char *now = getenv(name.c_str())) before_ = now;
    if (value != nullptr)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

ScopedVariable::~ScopedVariable() {
    if (before_)
        setenv(name_.c_str(), before_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string kavelin_path() {
    return KAVELIN_EXE;
}

RunResult run_kavelin(const std::vector<std::string> &args, const std::string &dir,
                      unsigned long address_space_limit) {
    return with_files(
        run_child(kavelin_path(), args, {.dir = dir, .address_space_limit = address_space_limit}),
        dir);
}

std::string kavelin_dist_path() {
    return KAVELIN_DIST_EXE;
}

std::string program_path(Program p) {
    return p == Program::kavelin ? kavelin_path() : kavelin_dist_path();
}

const char *program_name(Program p) {
    return p == Program::kavelin ? "Kavelin" : "kavelin-dist";
}

std::vector<std::string> program_args(Program p, const std::vector<std::string> &dist_options,
                                      const std::vector<std::string> &tiler) {
    std::vector<std::string> words;
    if (p == Program::dist) {
        words = dist_options;
        words.push_back("--");
    }
    words.insert(words.end(), tiler.begin(), tiler.end());
    return words;
}

RunResult run_kavelin_dist(const std::vector<std::string> &args, const std::string &dir,
                           const std::vector<std::string> &env) {
    return with_files(run_child(kavelin_dist_path(), args, {.dir = dir, .env = env}), dir);
}

RunResult run_in_child(const std::function<void()> &body) {
    RunResult result;
    // `files` stays empty here, as the body is given no directory of its own.
    static_cast<ChildRun &>(result) = run_child(body);
    return result;
}

ChildRun run_kavelin_streams(const std::vector<std::string> &args, const std::string &dir,
                             ErrorStream err, const std::map<std::string, std::string> &env,
                             unsigned short columns) {
    return run_child(kavelin_path(), args,
                     {.dir = dir, .env = env_words(env), .err = err, .columns = columns});
}

ChildRun run_kavelin_dist_streams(const std::vector<std::string> &args, const std::string &dir,
                                  ErrorStream err, const std::map<std::string, std::string> &env) {
    return start_kavelin_dist(args, dir, err, env).wait();
}

StartedChild start_kavelin_dist(const std::vector<std::string> &args, const std::string &dir,
                                ErrorStream err, const std::map<std::string, std::string> &env) {
    return start_child(kavelin_dist_path(), args, {.dir = dir, .env = env_words(env), .err = err});
}

RunResult run_in_clean_folder(const std::string &program, const std::vector<std::string> &args,
                              unsigned timeout_seconds) {
    TempDir clean;
    mkdir((clean / "out").c_str(), 0755);
    RunResult result;
    static_cast<ChildRun &>(result) = run_program(program, args, clean.path(), timeout_seconds);
    result.files = list_files(clean / "out");
    return result;
}

std::map<std::string, Bytes> list_files(const std::string &dir) {
    std::map<std::string, Bytes> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        const std::string path = dir + "/" + name;
        struct stat st;
        // This also drops "." and "..", which are folders, and links, even those to regular files.
        // Subfolders are not entered, so the bare name is enough as a key.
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

// Only a whole line with exactly three decimals is masked: "12.345 seconds" becomes "<T> seconds",
// while "12.34 seconds" stays and so shows up in a comparison.
std::string mask_elapsed(const std::string &out) {
    // "\nElapsed time <digits>.<three digits> seconds\n"
    static const std::string head = "\nElapsed time ";
    static const std::string tail = " seconds\n";
    std::string result;
    size_t from = 0;
    // `from` marks the end of what has been copied. A rejected match leaves it where it was, so
    // that text is copied unchanged with the next accepted match or by the return.
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t k = at + head.size();
        const size_t digits = k;
        while (k < out.size() && isdigit(static_cast<unsigned char>(out[k]))) ++k;
        // The length test comes before out[k] is read, so a text that ends right after the digits
        // is not read past its end.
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
    // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa" and ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The command's exit status is dropped, and a shell that cannot be started gives the same empty
// string as a command that prints nothing.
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
    if (stat(conf, &st) != 0)
        return std::string("no Slurm cluster: SLURM_CONF=") + conf + " is missing";
    // sinfo's error messages are thrown away, so a failed call leaves an empty output and counts
    // as no answer.
    if (command_output("sinfo --noheader --format=%t 2>/dev/null").empty())
        return std::string("no Slurm cluster answers (SLURM_CONF=") + conf + ")";
    return "";
}

// Only the exact value "1" counts; "yes" or "true" leaves the cases skippable.
bool slurm_required() {
    const char *required = getenv("KAVELIN_REQUIRE_SLURM");
    return required != nullptr && strcmp(required, "1") == 0;
}

}  // namespace fixture
