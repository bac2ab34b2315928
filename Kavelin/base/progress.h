// Live progress on a terminal.
#ifndef KAVELIN_PROGRESS_H
#define KAVELIN_PROGRESS_H

#include <cstdint>
#include <string>

// A line on standard error, drawn only when it is a terminal and redrawn at
// most four times a second; when standard error is not a terminal these calls
// write nothing. Safe to call from several threads.
void progress_begin(uint64_t survey_records);  // once, before the first input
void progress_input(uint64_t input_records);   // at the start of each input
void progress_advance(uint64_t records);       // after each block of records
// Erases the line (standard output flushed first); call before printing a
// further line of the report.
void progress_erase();
// From now on the survey's records done are also written, as often as the
// line would be redrawn and whether or not standard error is a terminal, to
// the file `path` (created or emptied): a decimal number and a line break,
// rewritten in place, for another process to read (a split run's part, for
// its driver's live line). Best effort: a file that cannot be written is
// given up.
void progress_to_file(const std::string &path);
// Writes the count file now, with every record done so far (at the end of a
// part's distribution, which its driver then knows whole).
void progress_count_now();
// What such a file says: the records done, or 0 when it holds no count.
uint64_t progress_of_file(const std::string &path);
// What the line shows.
struct ProgressFigures {
    uint64_t input_done;
    uint64_t input_total;
    uint64_t survey_done;
    uint64_t survey_total;
    double seconds;  // since progress_begin
};
// The line for a terminal `columns` wide: at most columns - 1 characters.
std::string progress_line(const ProgressFigures &figures, unsigned columns);

#endif  // KAVELIN_PROGRESS_H
