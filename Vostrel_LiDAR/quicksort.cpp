// Paired quicksorts: sort values in place and apply every exchange to a
// companion array of 32-bit indices as well.
//
// The partition takes the value at the middle index as pivot and scans with
// strict less-than from both ends, exchanging elements equal to the pivot
// too. The two ranges left after a partition are disjoint and every element
// outside them is in its final place, so the order in which they are sorted
// does not change the result. The plain worker recurses into the smaller
// range and loops on the larger one, which keeps its stack depth logarithmic
// in the range length whatever the input.
#include "Vostrel_LiDAR.h"

namespace {

// Indices where the scans stopped: [left, j] and [i, right] remain.
struct Split {
    int32_t i;
    int32_t j;
};

template <typename T>
Split partition(T *p, int32_t left, int32_t right, int32_t *p_ind) {
    // A copy: the pivot value stays put even when its element moves.
    const T v = p[(static_cast<int64_t>(left) + right) / 2];
    int32_t i = left;
    int32_t j = right;
    do {
        while (p[i] < v && i < right) ++i;
        while (v < p[j] && j > left) --j;
        if (i <= j) {
            const T value = p[i];
            p[i] = p[j];
            p[j] = value;
            const int32_t index = p_ind[i];
            p_ind[i] = p_ind[j];
            p_ind[j] = index;
            ++i;
            --j;
        }
    } while (i <= j);
    return {i, j};
}

template <typename T>
void plain_sort(T *p, int32_t left, int32_t right, int32_t *p_ind) {
    while (left < right) {
        const Split s = partition(p, left, right, p_ind);
        // Both lengths are counted from the same partition, so the smaller
        // one is at most half of the range.
        const int64_t lower_length = static_cast<int64_t>(s.j) - left;
        const int64_t upper_length = static_cast<int64_t>(right) - s.i;
        if (lower_length < upper_length) {
            if (left < s.j) plain_sort(p, left, s.j, p_ind);
            left = s.i;
        } else {
            if (s.i < right) plain_sort(p, s.i, right, p_ind);
            right = s.j;
        }
    }
}

// Partitions the top levels itself, counting `deep` down, and hands every
// range below them to the plain worker. Its own recursion is at most
// deep + 1 frames; a negative `deep` hands over at once, like 0 (the
// result is the same either way).
template <typename T>
void depth_counting_sort(T *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep) {
    if (left >= right) return;
    const Split s = partition(p, left, right, p_ind);
    if (deep > 0) {
        if (left < s.j) depth_counting_sort(p, left, s.j, p_ind, deep - 1);
        if (s.i < right) depth_counting_sort(p, s.i, right, p_ind, deep - 1);
    } else {
        if (left < s.j) plain_sort(p, left, s.j, p_ind);
        if (s.i < right) plain_sort(p, s.i, right, p_ind);
    }
}

constexpr int32_t kParallelDepth = 15;

}  // namespace

extern "C" {

void l_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind) {
    plain_sort(p, left, right, p_ind);
}

void l_quicksort(int32_t *p, int32_t count, int32_t *p_ind) {
    if (count > 0) l_qs(p, 0, count - 1, p_ind);
}

void d_qs(double *p, int32_t left, int32_t right, int32_t *p_ind) {
    plain_sort(p, left, right, p_ind);
}

void d_quicksort(double *p, int32_t count, int32_t *p_ind) {
    if (count > 0) d_qs(p, 0, count - 1, p_ind);
}

void l_parallel_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep) {
    depth_counting_sort(p, left, right, p_ind, deep);
}

void l_parallel_quicksort(int32_t *p, int32_t count, int32_t *p_ind) {
    if (count > 0) l_parallel_qs(p, 0, count - 1, p_ind, kParallelDepth);
}

void d_parallel_qs(double *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep) {
    depth_counting_sort(p, left, right, p_ind, deep);
}

void d_parallel_quicksort(double *p, int32_t count, int32_t *p_ind) {
    if (count > 0) d_parallel_qs(p, 0, count - 1, p_ind, kParallelDepth);
}

}  // extern "C"
