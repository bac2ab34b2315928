// Test support: what a folder holds (see file_trees.h).
#include "file_trees.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "las_fixture.h"

namespace fixture {

// Each nested call keeps the same `dir` and only lengthens `under`, so its keys are already
// relative to the top folder: a file x in a/b comes back as "a/b/x". A folder that cannot be
// opened adds nothing below its name, just like an empty one.
std::map<std::string, std::string> tree(const std::string &dir, const std::string &under) {
    std::map<std::string, std::string> out;
    DIR *d = opendir((dir + "/" + under).c_str());
    if (d == nullptr) return out;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = under.empty() ? name : under + "/" + name;
        const std::string path = dir + "/" + rel;
        struct stat st;
        // lstat does not follow links, so a link to a parent folder is recorded as a link and
        // cannot send the recursion round in a loop.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[rel] = "<folder>";
            const auto inner = tree(dir, rel);
            out.insert(inner.begin(), inner.end());
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the text is cut by the count it returns; a
            // failure (-1) gives "<link to >".
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            out[rel] = "<link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + ">";
        } else {
            const Bytes b = read_file(path);
            out[rel] = std::string(b.begin(), b.end());
        }
    }
    closedir(d);
    return out;
}

// Takes two passes, as neither map alone shows both sides. With got {a: 1, c: 3} and want {a: 2,
// b: 1} the lines name a as differing, b as missing, then c as extra.
std::string tree_difference(const std::map<std::string, std::string> &got,
                            const std::map<std::string, std::string> &want) {
    std::string diff;
    for (const auto &[name, bytes] : want) {
        const auto found = got.find(name);
        if (found == got.end())
            diff += "missing: " + name + "\n";
        else if (found->second != bytes)
            diff += "differs: " + name + "\n";
    }
    for (const auto &[name, bytes] : got) {
        if (want.count(name) == 0) diff += "extra: " + name + "\n";
    }
    return diff;
}

std::vector<std::string> folders_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (name != "." && name != ".." && lstat((dir + "/" + name).c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode))
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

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

}  // namespace fixture
