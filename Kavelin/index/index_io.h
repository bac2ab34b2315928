// The index's file access through the shapefile library; included by the index's own units alone.
#ifndef KAVELIN_INDEX_IO_H
#define KAVELIN_INDEX_IO_H

#include <string>

#include <shapefil.h>

#include "base/run_status.h"

// File access for the shapefile library while it fills a shapefile or table:
// the bytes written are held and written out in large blocks. The first
// failed write, flush or close through these hooks is kept.
SAHooks *index_file_hooks();
// Forgets the failure kept, before a file is written.
void index_failures_reset();
bool index_write_failed();
// The failure "Failed to write tile index file", naming the file whose write
// failed and the system's reason (or `name` when the hooks saw no failure, as
// when the library itself refused a record).
RunStatus index_write_failure(const std::string &name);
// That failure when one is kept; called after each close.
RunStatus check_index_written(const std::string &name);
// Creates an index table into *table, its fields still to be added, the
// failure kept forgotten first; a table that cannot be created fails with the
// write that failed, or else with `refusal` (one %s for the name).
RunStatus create_index_table(const std::string &dbfname, const char *refusal, DBFHandle *table);
// Opens an index table into *table to append its records through the hooks,
// the failure kept forgotten first; a table that cannot be opened fails (with
// the write that failed, when its header could not be written).
RunStatus open_index_table(const std::string &dbfname, DBFHandle *table);

#endif  // KAVELIN_INDEX_IO_H
