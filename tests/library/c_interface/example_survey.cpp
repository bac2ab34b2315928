// Writes the LAS file that the README's example program (examples/
// check_and_sort.c) is run on: LAS 1.2, point format 1, a coordinate
// reference system record before the points, Z scale 0.01 and offset 100.
// The stored heights 2500, -300, 1200, 900 and 800 are the real heights
// 125, 97, 112, 109 and 108 of records 1 to 5.
//
// Usage: c_interface_example_survey FILE
#include <cstdio>

#include "las_fixture.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    fixture::LasFile f;
    f.format = 1;
    f.scale[2] = 0.01;
    f.offset[2] = 100.0;
    f.vlrs = fixture::crs_vlr(32633);
    f.vlr_count = 1;
    const int32_t stored_z[] = {2500, -300, 1200, 900, 800};
    for (int k = 0; k < 5; ++k) f.add(10.0 * k, 20.0 - k, 0.0).Z = stored_z[k];
    fixture::write_las(argv[1], f);
    return 0;
}
