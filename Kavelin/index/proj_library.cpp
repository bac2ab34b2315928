// Loading the projection library by its shared object name, the one the
// build found (KAVELIN_PROJ_LIBRARY), and binding the entry points the index
// calls.
#include "index/proj_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/base.h"

namespace {

// Binds `entry` to the library's function `name`; false when it has none.
template <typename Entry>
bool bind(void *library, const char *name, Entry &entry) {
    void *const address = dlsym(library, name);
    static_assert(sizeof address == sizeof entry);
    std::memcpy(&entry, &address, sizeof entry);
    return address != nullptr;
}

// The library loaded and bound into `proj`; false, after the note on
// standard error, when it cannot be.
bool load(ProjLibrary &proj) {
    void *const library = dlopen(KAVELIN_PROJ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    bool bound = library != nullptr;
    const char *missing = nullptr;
    auto take = [&](const char *name, auto &entry) {
        if (bound && !bind(library, name, entry)) {
            bound = false;
            missing = name;
        }
    };
    take("proj_context_create", proj.context_create);
    take("proj_context_destroy", proj.context_destroy);
    take("proj_log_level", proj.log_level);
    take("proj_cleanup", proj.cleanup);
    take("proj_destroy", proj.destroy);
    take("proj_create", proj.create);
    take("proj_create_from_wkt", proj.create_from_wkt);
    take("proj_create_from_database", proj.create_from_database);
    take("proj_string_list_destroy", proj.string_list_destroy);
    take("proj_is_crs", proj.is_crs);
    take("proj_get_type", proj.get_type);
    take("proj_crs_get_sub_crs", proj.crs_get_sub_crs);
    take("proj_get_source_crs", proj.get_source_crs);
    take("proj_as_wkt", proj.as_wkt);
    take("proj_is_equivalent_to_with_ctx", proj.is_equivalent_to_with_ctx);
    take("proj_create_crs_to_crs_from_pj", proj.create_crs_to_crs_from_pj);
    take("proj_normalize_for_visualization", proj.normalize_for_visualization);
    take("proj_trans_bounds", proj.trans_bounds);
    if (bound) return true;
    std::string reason;
    if (library == nullptr) {
        const char *error = dlerror();
        reason = error != nullptr ? error : "not found";
    } else {
        reason = std::string("it has no ") + missing;
    }
    fputs(proj_unloaded_note(KAVELIN_PROJ_LIBRARY, reason.c_str()).c_str(), stderr);
    return false;
}

}  // namespace

const ProjLibrary *proj_library() {
    static ProjLibrary proj{};
    static const bool loaded = load(proj);
    return loaded ? &proj : nullptr;
}
