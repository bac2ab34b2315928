// A task as the engines start it (task.cpp): its command line, and what a
// part or merge task does as it starts.
#ifndef KAVELIN_DIST_TASK_H
#define KAVELIN_DIST_TASK_H

#include <cstdint>
#include <string>
#include <vector>

// The command the driver runs for a task: "part" or "merge", from 0. Its
// words: this program, the task's sub-command (task_option), the work
// folder, the task's number from 1.
std::vector<std::string> task_command(const std::string &self, const std::string &work,
                                      const char *kind, uint32_t task);
// The sub-command of a task of the kind ("part" or "merge"): "--run-part".
std::string task_option(const char *kind);
// Whether `word` is the sub-command of a task.
bool is_task_option(const std::string &word);
// A task run by the local engine ends with the driver that started it: a
// driver killed at once leaves no task of its own running, even one that it
// had only just started (KAVELIN_DIST_DRIVER names the driver's process; the
// driver sets it for the local engine's tasks only).
void end_with_the_driver();
// This program's path, or "" when it cannot be found.
std::string program_path();
// ".attempt-HOST-PID": names the files of this attempt at a task until they
// are renamed into place.
std::string attempt_suffix();
// How every attempt's suffix begins.
inline constexpr char kAttemptTag[] = ".attempt-";
// A task's standard output is a file in the work folder, which lies beside
// the tiles: when the tiles fill the disk, the report and the message that
// says so would be lost. Each task keeps room for `bytes` of it at its start
// (allocated beyond the file's end, so the file's bytes are unchanged);
// where the file system cannot, nothing is kept.
void keep_report_room(uint64_t bytes);

#endif  // KAVELIN_DIST_TASK_H
