/*
 * A C11 caller of the shared library, built against the installed header
 * and library. It calls functions of each group and checks their results;
 * the library's messages on stdout are compared by the driving script.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Vostrel_LiDAR.h"

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

static const char *const kLasName = "c_interface.las";

/* A LAS 1.2 file of three format 0 records under a header that lies about
 * its point count and extent. */
static int write_survey(void) {
    LAS12Header h;
    memset(&h, 0xA5, sizeof h);
    initialize_header12(&h);
    CHECK(memcmp(h.LASF, "LASF", 4) == 0);
    CHECK(h.VersionMajor == 1 && h.VersionMinor == 2);
    CHECK(h.HeaderSize == 227 && h.OffsetToData == 227);
    CHECK(strcmp(h.GeneratingSoftware, "Vostrel LiDAR Utilities") == 0);
    CHECK((unsigned char)h.GeneratingSoftware[24] == 0xA5); /* not written */
    CHECK(h.XScaleFactor == 1.0 && h.MinZ == 0.0);

    memset(h.SystemIdentifier, 0, sizeof h.SystemIdentifier);
    h.PointDataFormatID = 0;
    h.PointDataRecordLength = (uint16_t)sizeof(LAS12fm0);
    h.NumberOfPointReturns = 99;
    h.XScaleFactor = 0.5;
    h.XOffset = 10.0;
    h.MaxX = h.MinX = h.MaxY = h.MinY = h.MaxZ = h.MinZ = -1.0;

    LAS12fm0 rec[3];
    memset(rec, 0, sizeof rec);
    const int32_t x[3] = {7, -3, 2};
    const int32_t y[3] = {5, 6, -4};
    const int32_t z[3] = {20000000, 10000001, 15000000};
    const int8_t bits[3] = {0x09, 0x12, 0x0F}; /* returns 1, 2, 7 */
    for (int k = 0; k < 3; ++k) {
        rec[k].X = x[k];
        rec[k].Y = y[k];
        rec[k].Z = z[k];
        rec[k].bitfield = bits[k];
    }

    FILE *fp = fopen(kLasName, "wb");
    if (fp == NULL) return -1;
    const int ok = fwrite(&h, sizeof h, 1, fp) == 1 && fwrite(rec, sizeof rec, 1, fp) == 1;
    return fclose(fp) == 0 && ok ? 0 : -1;
}

static void check_header_maintenance(void) {
    CHECK(write_survey() == 0);
    CHECK(check_las(kLasName) == 5);
    update_header(kLasName);

    LAS12Header h;
    FILE *fp = fopen(kLasName, "rb");
    CHECK(fp != NULL);
    if (fp == NULL) return;
    CHECK(fread(&h, sizeof h, 1, fp) == 1);
    fclose(fp);
    CHECK(h.NumberOfPointReturns == 3);
    CHECK(h.NumberOfPointsByReturn[0] == 1 && h.NumberOfPointsByReturn[1] == 1);
    CHECK(h.NumberOfPointsByReturn[2] == 0 && h.NumberOfPointsByReturn[4] == 0);
    CHECK(h.MaxX == 13.5 && h.MinX == 8.5); /* 0.5 x 7 + 10, 0.5 x -3 + 10 */
    CHECK(h.MaxY == 6.0 && h.MinY == -4.0);
    CHECK(h.MaxZ == 20000000.0 && h.MinZ == 10000001.0);
}

static void check_arguments(void) {
    check_numeric_argument("-12.5"); /* returns: the text passes */
    CHECK(check_YN("y") == 0);
    CHECK(check_YN("maybe") == -1);
    check_DEM("terrain.asc"); /* returns after the line of the ".flt" test */
}

static void check_sorts(void) {
    int32_t p[8] = {2, 7, 1, 8, 2, 8, 1, 8};
    int32_t ind[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32_t want_p[8] = {1, 1, 2, 2, 7, 8, 8, 8};
    const int32_t want_ind[8] = {2, 6, 4, 0, 1, 7, 3, 5};
    l_quicksort(p, 8, ind);
    CHECK(memcmp(p, want_p, sizeof p) == 0);
    CHECK(memcmp(ind, want_ind, sizeof ind) == 0);

    int32_t q[4] = {4, 3, 2, 1};
    int32_t q_ind[4] = {0, 1, 2, 3};
    l_parallel_qs(q, 0, 3, q_ind, 15);
    CHECK(q[0] == 1 && q[3] == 4 && q_ind[0] == 3 && q_ind[3] == 0);

    double d[3] = {3.0, 1.0, 2.0};
    int32_t d_ind[3] = {0, 1, 2};
    d_parallel_quicksort(d, 3, d_ind);
    CHECK(d[0] == 1.0 && d[1] == 2.0 && d[2] == 3.0);
    CHECK(d_ind[0] == 1 && d_ind[1] == 2 && d_ind[2] == 0);

    double e[4] = {5.0, 5.0, 5.0, 5.0};
    int32_t e_ind[4] = {0, 1, 2, 3};
    d_qs(e, 0, 3, e_ind);
    CHECK(e_ind[0] == 2 && e_ind[1] == 3 && e_ind[2] == 0 && e_ind[3] == 1);

    d_quicksort(NULL, 0, NULL);
    l_parallel_quicksort(NULL, 0, NULL);
}

int main(void) {
    check_header_maintenance();
    check_arguments();
    check_sorts();
    remove(kLasName);
    printf("\nC interface checks done\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
