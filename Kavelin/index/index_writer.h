// The writer of the index's files through the shapefile library, and the
// steps that fill them; included by the index's own units (and its tests)
// alone, which keeps the library's header out of the module's public ones.
#ifndef KAVELIN_INDEX_WRITER_H
#define KAVELIN_INDEX_WRITER_H

#include <string>

#include <shapefil.h>

#include "base/base.h"
#include "distribution/distribution.h"
#include "plan/plan.h"

// The first failure of a write, flush, seek or close of a file: the file and
// the system's reason.
struct IndexFailure {
    bool seen = false;
    std::string name;
    int error = 0;  // errno, 0 when the system gave none

    void keep(const std::string &file, int system_error) {
        if (seen) return;
        seen = true;
        name = file;
        error = system_error;
    }
};

// The writer of one file of the index, a shapefile (with its .shx) or a
// table, from its creation to its close: it owns the library's handle of the
// file while it is open and the first failure of the file access beneath it.
// The library reaches the files through hooks that hold the bytes written and
// write them out in large blocks (index_file_hooks). The library ignores what
// a close returns and only part of what a write does, so the failure is
// asked after each step; a writer destroyed with its file open closes it.
class IndexWriter {
  public:
    IndexWriter();
    ~IndexWriter();
    IndexWriter(const IndexWriter &) = delete;
    IndexWriter &operator=(const IndexWriter &) = delete;

    // Create a polygon shapefile, or a table whose fields are still to be
    // added, and keep it open; a file that cannot be created fails with the
    // write that failed, or else with `refusal` (one %s for the name).
    RunStatus create_shapefile(const std::string &shpname, const char *refusal);
    RunStatus create_table(const std::string &dbfname, const char *refusal);
    // The open file's handle; null when none is open.
    SHPHandle shapefile() const {
        return shp_;
    }
    DBFHandle table() const {
        return dbf_;
    }
    // Whether a write beneath has failed.
    bool failed() const {
        return failure_.seen;
    }
    // The failure "Failed to write tile index file", naming the file whose
    // write failed and the system's reason (or `name` when no write failed,
    // as when the library itself refused a record).
    RunStatus write_failure(const std::string &name) const;
    // Closes the open file (the library then writes the header and, for a
    // shapefile, the .shx); fails with the first write that failed, or `name`
    // when none failed and `refused`.
    RunStatus close(const std::string &name, bool refused = false);

  private:
    SAHooks hooks_;
    SHPHandle shp_ = nullptr;
    DBFHandle dbf_ = nullptr;
    IndexFailure failure_;
};

// The writer's file access, for its own tests: files opened through these
// hooks outside a writer keep no failure.
SAHooks index_file_hooks();

// The steps of the index's files, each on the writer of its file. A create
// step leaves the file open in the writer; the step that fills it closes it.
// Each fails naming the file on the first write, flush or close that fails,
// or on a record the library refuses; a fill step given a writer whose file
// is not open fails as a file that cannot be opened for writing.
RunStatus create_extent_shapefile(IndexWriter &shp, const std::string &shpname);
RunStatus fill_extent_shapefile(IndexWriter &shp, const std::string &shpname, const TileGrid *grid,
                                double TileSize, double buffer);
RunStatus create_tile_table(IndexWriter &table, const std::string &dbfname);
RunStatus fill_tile_table(IndexWriter &table, const TileInfoMap &tiles, const std::string &dbfname,
                          const TileGrid *grid);
RunStatus create_corner_table(IndexWriter &table, const std::string &dbfname);
RunStatus fill_corner_table(IndexWriter &table, const TileInfoMap &tiles,
                            const std::string &dbfname, const TileGrid *grid, double TileSize);

#endif  // KAVELIN_INDEX_WRITER_H
