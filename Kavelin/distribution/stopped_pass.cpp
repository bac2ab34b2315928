// The pass of an input that a stop signal ended (see stopped_pass.h).
#include "distribution/stopped_pass.h"

#include <cstdio>

#include "distribution/tile_files.h"
#include "distribution/tile_output.h"

void keep_stopped_pass(InputPass &pass) {
    // A failed close shows in the file's length, which the final header
    // follows (stopped_tiles.h).
    auto keep = [](TileOutput &t) {
        if (t.fp == nullptr) return;
        update_tileInfo(t);
        fclose(t.fp);
        t.fp = nullptr;
    };
    for_each_span_tile(pass, keep);
    for (TileOutput &t : pass.outside_tiles) keep(t);
    for_each_span_tile(pass, [&](const TileOutput &t) {
        if (t.entry != nullptr) drop_if_empty(pass, t);
    });
}
