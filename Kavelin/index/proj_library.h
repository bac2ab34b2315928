// The projection library (PROJ), loaded when a run first needs it: for the
// coordinate reference system of the tile index and the virtual point
// cloud's footprints. Linked to the program, it and the forty libraries it
// needs in turn would be loaded at the start of every run, 6.5 ms on the
// benchmark's machine whatever the run does.
//
//   const ProjLibrary *proj = proj_library();
//   PJ_CONTEXT *ctx = proj != nullptr ? proj->context_create() : nullptr;
#ifndef KAVELIN_PROJ_LIBRARY_H
#define KAVELIN_PROJ_LIBRARY_H

#include <proj.h>

// The library's entry points that the index calls, each named as its
// function without the proj_ prefix.
struct ProjLibrary {
    decltype(&proj_context_create) context_create;
    decltype(&proj_context_destroy) context_destroy;
    decltype(&proj_log_level) log_level;
    decltype(&proj_cleanup) cleanup;
    decltype(&proj_destroy) destroy;
    decltype(&proj_create) create;
    decltype(&proj_create_from_wkt) create_from_wkt;
    decltype(&proj_create_from_database) create_from_database;
    decltype(&proj_string_list_destroy) string_list_destroy;
    decltype(&proj_is_crs) is_crs;
    decltype(&proj_get_type) get_type;
    decltype(&proj_crs_get_sub_crs) crs_get_sub_crs;
    decltype(&proj_get_source_crs) get_source_crs;
    decltype(&proj_as_wkt) as_wkt;
    decltype(&proj_is_equivalent_to_with_ctx) is_equivalent_to_with_ctx;
    decltype(&proj_create_crs_to_crs_from_pj) create_crs_to_crs_from_pj;
    decltype(&proj_normalize_for_visualization) normalize_for_visualization;
    decltype(&proj_trans_bounds) trans_bounds;
};

// The library, loaded on the first call from any thread; null when it cannot
// be loaded (then standard error says so once, and the index is written as
// when the library cannot open its database: without .prj files, virtual
// point cloud and overview).
const ProjLibrary *proj_library();

#endif  // KAVELIN_PROJ_LIBRARY_H
