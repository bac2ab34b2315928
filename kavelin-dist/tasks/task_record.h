// A task's record (task_record.cpp): written last by a task that finished,
// it is what a driver that runs the task again, or resumes the run, trusts.
#ifndef KAVELIN_DIST_TASK_RECORD_H
#define KAVELIN_DIST_TASK_RECORD_H

#include <set>
#include <string>
#include <vector>

#include "base/base.h"

// A file a task wrote, and where the driver may have moved it since ("": nowhere).
struct RecordedFile {
    std::string name;
    std::string other;
};
// Writes the record of a finished task in its folder (temporary name, then
// rename). A failure says "Cannot write the record of TASK: NAME", with the
// task's name ("part 2", "merge task 1") and that of the file that failed.
RunStatus write_task_record(const std::string &folder, const std::vector<std::string> &command,
                            const std::vector<RecordedFile> &files, const std::string &task);
void remove_task_record(const std::string &folder);
// True when the folder holds a complete record of `command` whose every file
// has the recorded size and checksum (at its name or its other name). The
// files' names in `names`, when given.
// A file named in `may_be_gone` may also be missing (a part's tile file that
// a finished merge task has used up).
bool task_record_matches(const std::string &folder, const std::vector<std::string> &command,
                         const std::set<std::string> *may_be_gone = nullptr);

#endif  // KAVELIN_DIST_TASK_RECORD_H
