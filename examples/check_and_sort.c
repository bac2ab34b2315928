/* Checks a LAS file with the library and reports its lowest, middle and
 * highest point, sorting the heights with the library's quicksort. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <Vostrel_LiDAR.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.las\n", argv[0]);
        return 2;
    }
    /* check_las prints its reasons for a refusal on standard output. */
    const int16_t type = check_las(argv[1]);
    const size_t record_size = las_record_size(type);
    if (record_size == 0) return 1; /* refused, or a format its version lacks */

    /* The three versions share the header layout; records start at
     * OffsetToData, and the first 20 bytes of every format are alike. */
    LAS12Header h;
    FILE *fp = fopen(argv[1], "rb");
    if (fp == NULL || fread(&h, sizeof h, 1, fp) != 1 ||
        fseek(fp, (long)h.OffsetToData, SEEK_SET) != 0 || h.NumberOfPointReturns > INT32_MAX) {
        printf("Cannot read the records of %s\n", argv[1]);
        return 1;
    }
    const size_t declared = h.NumberOfPointReturns; /* a header may claim more */
    double *z = malloc((declared + 1) * sizeof *z);
    int32_t *record = malloc((declared + 1) * sizeof *record);
    LAS12fm3 point; /* the longest record */
    int32_t n = 0;
    while (z != NULL && record != NULL && (size_t)n < declared &&
           fread(&point, record_size, 1, fp) == 1) {
        z[n] = point.Z * h.ZScaleFactor + h.ZOffset;
        record[n] = n + 1; /* travels with its height through the sort */
        n++;
    }
    fclose(fp);

    /* Ascending heights; record[k] is the record whose height is z[k]. */
    d_quicksort(z, n, record);
    printf("%s: LAS type %d, %" PRId32 " records\n", argv[1], type, n);
    if (n > 0) {
        printf("lowest:  record %" PRId32 ", z %.2f\n", record[0], z[0]);
        printf("median:  record %" PRId32 ", z %.2f\n", record[n / 2], z[n / 2]);
        printf("highest: record %" PRId32 ", z %.2f\n", record[n - 1], z[n - 1]);
    }
    free(z);
    free(record);
    return 0;
}
