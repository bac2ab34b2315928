// Test support: what a folder holds, for comparing the folders that runs
// leave.
#ifndef KAVELIN_TESTS_FILE_TREES_H
#define KAVELIN_TESTS_FILE_TREES_H

#include <map>
#include <string>
#include <vector>

namespace fixture {

// Everything under a folder, by relative path: a file's bytes, "<folder>" for
// a folder, or "<link to TARGET>" for a symbolic link.
std::map<std::string, std::string> tree(const std::string &dir, const std::string &under = "");

// The names in which two trees differ ("missing: ", "differs: ", "extra: "
// lines), for a readable failure; empty when they are the same.
std::string tree_difference(const std::map<std::string, std::string> &got,
                            const std::map<std::string, std::string> &want);

// Names of the entries of a folder that are folders.
std::vector<std::string> folders_in(const std::string &dir);

// Removes a file, or a folder with everything in it (its folders made
// readable and writable first); what is not there is left alone.
void remove_tree(const std::string &path);

}  // namespace fixture

#endif
