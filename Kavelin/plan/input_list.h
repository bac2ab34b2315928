// The list of inputs, read once from the list file into SurveyInputs, which
// every later phase takes; the inputs by their file's identity, and a cursor
// over them in list order.
#ifndef KAVELIN_INPUT_LIST_H
#define KAVELIN_INPUT_LIST_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"

// The most files a list may name: the survey counts them in 16 bits.
constexpr unsigned long kMostListed = 65535;

// A file by device and inode: another spelling of its path, or a link to it,
// is the same file.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;  // false: the file could not be looked at
};
// The identity of the file a name names now; unknown when it cannot be stat'ed.
FileIdentity identity_of(const std::string &name);

// An input as the list names it, with what the survey learnt of it.
struct SurveyInput {
    std::string name;       // as the list gives it
    FileIdentity identity;  // as the survey found the file
};
// The list of inputs, read once from the list file: the inputs in list order,
// and the list file itself. Every phase after the survey takes it.
struct SurveyInputs {
    FileIdentity list;  // the list file, as it was read
    std::vector<SurveyInput> inputs;
};
// The inputs of a list one after the other, in list order.
class InputCursor {
  public:
    explicit InputCursor(const SurveyInputs &inputs) : inputs_(inputs) {}
    // The next input's name in `name`; false after the last.
    bool next(std::string &name) {
        if (at_ == inputs_.inputs.size()) return false;
        name = inputs_.inputs[at_++].name;
        return true;
    }

  private:
    const SurveyInputs &inputs_;
    size_t at_ = 0;
};
// Opens the list file `ASCIIfile` and reads its white-space separated names
// into *inputs, once. Refuses a list that cannot be opened (or is a folder),
// that names more than 65535 files or none, or that cannot be read again
// from its start (a pipe).
RunStatus read_list_file(const char *ASCIIfile, SurveyInputs *inputs);
// Reads the names of an open list from its position to its end into *inputs
// (a task's own list, which needs none of the checks of read_list_file).
void read_list_entries(FILE *fp, SurveyInputs *inputs);

// Reads the next white-space separated name from the list; false at its end.
bool read_list_entry(FILE *fp, std::string &name);

#endif  // KAVELIN_INPUT_LIST_H
