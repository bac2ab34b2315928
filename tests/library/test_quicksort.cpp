// Paired quicksorts: hand-worked results, agreement with a plain recursive
// rendering of the same partition scheme, the depth-counting variants, and
// a million-element input that drives a naive recursion deep.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Vostrel_LiDAR.h"
#include "kavelin_run.h"

using fixture::run_in_child;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every way of sorting a whole array that the library offers, by name.
template <typename T>
using SortFn = std::function<void(T *, int32_t, int32_t *)>;

template <typename T>
struct NamedSort {
    const char *name;
    SortFn<T> sort;
};

const std::vector<NamedSort<int32_t>> &l_sorts() {
    static const std::vector<NamedSort<int32_t>> sorts = {
        {"l_quicksort", l_quicksort},
        {"l_parallel_quicksort", l_parallel_quicksort},
        {"l_qs", [](int32_t *p, int32_t n, int32_t *ind) { l_qs(p, 0, n - 1, ind); }},
        {"l_parallel_qs deep 0",
         [](int32_t *p, int32_t n, int32_t *ind) { l_parallel_qs(p, 0, n - 1, ind, 0); }},
        {"l_parallel_qs deep 3",
         [](int32_t *p, int32_t n, int32_t *ind) { l_parallel_qs(p, 0, n - 1, ind, 3); }},
        {"l_parallel_qs deep 40",
         [](int32_t *p, int32_t n, int32_t *ind) { l_parallel_qs(p, 0, n - 1, ind, 40); }},
    };
    return sorts;
}

const std::vector<NamedSort<double>> &d_sorts() {
    static const std::vector<NamedSort<double>> sorts = {
        {"d_quicksort", d_quicksort},
        {"d_parallel_quicksort", d_parallel_quicksort},
        {"d_qs", [](double *p, int32_t n, int32_t *ind) { d_qs(p, 0, n - 1, ind); }},
        {"d_parallel_qs deep 0",
         [](double *p, int32_t n, int32_t *ind) { d_parallel_qs(p, 0, n - 1, ind, 0); }},
        {"d_parallel_qs deep 3",
         [](double *p, int32_t n, int32_t *ind) { d_parallel_qs(p, 0, n - 1, ind, 3); }},
        {"d_parallel_qs deep 40",
         [](double *p, int32_t n, int32_t *ind) { d_parallel_qs(p, 0, n - 1, ind, 40); }},
    };
    return sorts;
}

std::vector<int32_t> iota_indices(size_t n) {
    std::vector<int32_t> ind(n);
    std::iota(ind.begin(), ind.end(), 0);
    return ind;
}

// Doubles compare by their bits, so that NaN and -0.0 are checked exactly.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The partition scheme written out plainly, recursing into both ranges.
// `deepest`, when given, receives the deepest level of recursion reached.
template <typename T>
void reference_qs(T *p, int32_t left, int32_t right, int32_t *p_ind, int depth = 1,
                  int *deepest = nullptr) {
    if (deepest != nullptr && depth > *deepest) *deepest = depth;
    const T v = p[(left + right) / 2];
    int32_t i = left;
    int32_t j = right;
    do {
        while (p[i] < v && i < right) i++;
        while (v < p[j] && j > left) j--;
        if (i <= j) {
            std::swap(p[i], p[j]);
            std::swap(p_ind[i], p_ind[j]);
            i++;
            j--;
        }
    } while (i <= j);
    if (left < j) reference_qs(p, left, j, p_ind, depth + 1, deepest);
    if (i < right) reference_qs(p, i, right, p_ind, depth + 1, deepest);
}

// Every sort of `sorts` on a copy of `in` gives the values (doubles by their
// bits) and the indices that the reference gives; `what` names the input in a
// failure.
template <typename T>
void expect_sorts_match_reference(const std::vector<T> &in, const std::vector<NamedSort<T>> &sorts,
                                  const std::string &what) {
    const size_t n = in.size();
    std::vector<T> want = in;
    std::vector<int32_t> want_ind = iota_indices(n);
    reference_qs(want.data(), 0, static_cast<int32_t>(n) - 1, want_ind.data());
    for (const auto &s : sorts) {
        std::vector<T> p = in;
        std::vector<int32_t> ind = iota_indices(n);
        s.sort(p.data(), static_cast<int32_t>(n), ind.data());
        if constexpr (std::is_same_v<T, double>)
            EXPECT_TRUE(same_bits(p, want)) << s.name << " " << what;
        else
            EXPECT_EQ(p, want) << s.name << " " << what;
        EXPECT_EQ(ind, want_ind) << s.name << " " << what;
    }
}

struct Worked {
    std::vector<int32_t> in;
    std::vector<int32_t> out;
    std::vector<int32_t> out_ind;
};

// Worked by hand from the partition steps.
const std::vector<Worked> kWorked = {
    {{3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
    {{2, 1, 2}, {1, 2, 2}, {1, 2, 0}},
    {{5, 5, 5, 5}, {5, 5, 5, 5}, {2, 3, 0, 1}},
    {{4, 3, 2, 1}, {1, 2, 3, 4}, {3, 2, 1, 0}},
    {{2, 7, 1, 8, 2, 8, 1, 8}, {1, 1, 2, 2, 7, 8, 8, 8}, {2, 6, 4, 0, 1, 7, 3, 5}},
    // Signed comparison: -1 sorts before 0.
    {{5, -1, 0}, {-1, 0, 5}, {1, 2, 0}},
    {{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
     {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
     {1, 0}},
};

TEST(PairedQuicksort, WorkedExamplesIntegers) {
    for (const Worked &w : kWorked) {
        for (const auto &s : l_sorts()) {
            std::vector<int32_t> p = w.in;
            std::vector<int32_t> ind = iota_indices(p.size());
            s.sort(p.data(), static_cast<int32_t>(p.size()), ind.data());
            EXPECT_EQ(p, w.out) << s.name;
            EXPECT_EQ(ind, w.out_ind) << s.name;
        }
    }
}

TEST(PairedQuicksort, WorkedExamplesDoubles) {
    struct DWorked {
        std::vector<double> in;
        std::vector<double> out;
        std::vector<int32_t> out_ind;
    };
    std::vector<DWorked> cases;
    for (const Worked &w : kWorked) {
        cases.push_back({std::vector<double>(w.in.begin(), w.in.end()),
                         std::vector<double>(w.out.begin(), w.out.end()), w.out_ind});
    }
    // A NaN stops both scans like a value equal to the pivot.
    cases.push_back({{kNaN, 1.0, 0.0}, {0.0, 1.0, kNaN}, {2, 1, 0}});
    cases.push_back({{2.0, kNaN, 1.0}, {1.0, kNaN, 2.0}, {2, 1, 0}});
    cases.push_back({{0.5, -0.25}, {-0.25, 0.5}, {1, 0}});
    for (const DWorked &w : cases) {
        for (const auto &s : d_sorts()) {
            std::vector<double> p = w.in;
            std::vector<int32_t> ind = iota_indices(p.size());
            s.sort(p.data(), static_cast<int32_t>(p.size()), ind.data());
            EXPECT_TRUE(same_bits(p, w.out)) << s.name << " on " << w.in.size() << " values";
            EXPECT_EQ(ind, w.out_ind) << s.name;
        }
    }
}

// The four entry points, which take a count (the workers take a range, of
// which the caller promises left <= right).
const NamedSort<int32_t> kIntegerEntries[] = {{"l_quicksort", l_quicksort},
                                              {"l_parallel_quicksort", l_parallel_quicksort}};
const NamedSort<double> kDoubleEntries[] = {{"d_quicksort", d_quicksort},
                                            {"d_parallel_quicksort", d_parallel_quicksort}};

TEST(PairedQuicksort, EmptyAndNegativeCountsTouchNothing) {
    const int32_t counts[] = {0, -1, -1000};
    // Arrays of values out of order: a count of 0 or less must leave both
    // exactly as they were.
    for (int32_t count : counts) {
        for (const auto &s : kIntegerEntries) {
            std::vector<int32_t> p = {3, -1, 2};
            std::vector<int32_t> ind = {7, 8, 9};
            s.sort(p.data(), count, ind.data());
            EXPECT_EQ(p, (std::vector<int32_t>{3, -1, 2})) << s.name << " count " << count;
            EXPECT_EQ(ind, (std::vector<int32_t>{7, 8, 9})) << s.name << " count " << count;
        }
        for (const auto &s : kDoubleEntries) {
            std::vector<double> p = {3.5, kNaN, -1.0};
            std::vector<int32_t> ind = {7, 8, 9};
            s.sort(p.data(), count, ind.data());
            EXPECT_TRUE(same_bits(p, {3.5, kNaN, -1.0})) << s.name << " count " << count;
            EXPECT_EQ(ind, (std::vector<int32_t>{7, 8, 9})) << s.name << " count " << count;
        }
    }
    // Null arrays: reading or writing any element would end the child with
    // a signal instead of status 0.
    const auto result = run_in_child([&] {
        for (int32_t count : counts) {
            for (const auto &s : kIntegerEntries) s.sort(nullptr, count, nullptr);
            for (const auto &s : kDoubleEntries) s.sort(nullptr, count, nullptr);
        }
    });
    EXPECT_EQ(result.status, 0) << "a sort of no elements touched an array";
    EXPECT_EQ(result.out, "");
}

TEST(PairedQuicksort, SingleElementUnchanged) {
    for (const auto &s : l_sorts()) {
        int32_t p[1] = {-7};
        int32_t ind[1] = {42};
        s.sort(p, 1, ind);
        EXPECT_EQ(p[0], -7) << s.name;
        EXPECT_EQ(ind[0], 42) << s.name;
    }
    for (const auto &s : d_sorts()) {
        double p[1] = {kNaN};
        int32_t ind[1] = {42};
        s.sort(p, 1, ind);
        EXPECT_TRUE(std::isnan(p[0])) << s.name;
        EXPECT_EQ(ind[0], 42) << s.name;
    }
}

TEST(PairedQuicksort, AscendingDistinctKeepsIdentityIndices) {
    const size_t n = 1000;
    for (const auto &s : l_sorts()) {
        std::vector<int32_t> p(n);
        for (size_t k = 0; k < n; ++k) p[k] = static_cast<int32_t>(3 * k) - 1500;
        const std::vector<int32_t> before = p;
        std::vector<int32_t> ind = iota_indices(n);
        s.sort(p.data(), static_cast<int32_t>(n), ind.data());
        EXPECT_EQ(p, before) << s.name;
        EXPECT_EQ(ind, iota_indices(n)) << s.name;
    }
}

TEST(PairedQuicksort, WorkerSortsOnlyItsRange) {
    // Elements outside [left, right] are neither read for ordering nor moved.
    std::vector<int32_t> p = {9, 8, 3, 1, 2, -5, -6};
    std::vector<int32_t> ind = iota_indices(p.size());
    l_qs(p.data(), 2, 4, ind.data());
    EXPECT_EQ(p, (std::vector<int32_t>{9, 8, 1, 2, 3, -5, -6}));
    EXPECT_EQ(ind, (std::vector<int32_t>{0, 1, 3, 4, 2, 5, 6}));

    std::vector<double> d = {9, 8, 3, 1, 2, -5, -6};
    ind = iota_indices(d.size());
    d_parallel_qs(d.data(), 2, 4, ind.data(), 15);
    EXPECT_TRUE(same_bits(d, {9, 8, 1, 2, 3, -5, -6}));
    EXPECT_EQ(ind, (std::vector<int32_t>{0, 1, 3, 4, 2, 5, 6}));
}

TEST(PairedQuicksort, RandomIntegersMatchReference) {
    std::mt19937 rng(20240611);
    struct Range {
        int32_t lo, hi;
    };
    const Range ranges[] = {
        {-3, 3},  // many duplicates
        {0, 1},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
    for (size_t n : {2u, 3u, 5u, 16u, 17u, 100u, 1000u, 4097u}) {
        for (const Range &r : ranges) {
            std::uniform_int_distribution<int32_t> value(r.lo, r.hi);
            std::vector<int32_t> in(n);
            for (auto &v : in) v = value(rng);
            expect_sorts_match_reference(in, l_sorts(),
                                         "n=" + std::to_string(n) + " range " +
                                             std::to_string(r.lo) + ".." + std::to_string(r.hi));
        }
    }
}

TEST(PairedQuicksort, RandomDoublesMatchReference) {
    std::mt19937 rng(77);
    const double specials[] = {kNaN, -0.0, 0.0, kInf, -kInf, -1.5};
    for (size_t n : {2u, 3u, 7u, 64u, 999u, 5000u}) {
        for (int nan_every : {0, 13, 3}) {
            std::uniform_real_distribution<double> value(-100.0, 100.0);
            std::uniform_int_distribution<int> pick(0, 5);
            std::vector<double> in(n);
            for (size_t k = 0; k < n; ++k) {
                if (nan_every != 0 && k % static_cast<size_t>(nan_every) == 0) {
                    in[k] = specials[pick(rng)];
                } else {
                    // Rounded to quarters, so that equal values occur.
                    in[k] = std::round(value(rng) * 4.0) / 4.0;
                }
            }
            expect_sorts_match_reference(
                in, d_sorts(), "n=" + std::to_string(n) + " nan " + std::to_string(nan_every));
        }
    }
}

TEST(PairedQuicksort, DepthCountingEqualsPlainBeyondSixteenLevels) {
    // 300,000 random values need far more than sixteen levels of partitions.
    const size_t n = 300000;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> value(-50000, 50000);
    std::vector<int32_t> in(n);
    for (auto &v : in) v = value(rng);

    std::vector<int32_t> plain = in;
    std::vector<int32_t> plain_ind = iota_indices(n);
    l_quicksort(plain.data(), static_cast<int32_t>(n), plain_ind.data());
    std::vector<int32_t> par = in;
    std::vector<int32_t> par_ind = iota_indices(n);
    l_parallel_quicksort(par.data(), static_cast<int32_t>(n), par_ind.data());
    EXPECT_EQ(par, plain);
    EXPECT_EQ(par_ind, plain_ind);

    std::vector<double> d_in(in.begin(), in.end());
    for (size_t k = 0; k < n; k += 101) d_in[k] = kNaN;
    std::vector<double> d_plain = d_in;
    std::vector<int32_t> d_plain_ind = iota_indices(n);
    d_quicksort(d_plain.data(), static_cast<int32_t>(n), d_plain_ind.data());
    std::vector<double> d_par = d_in;
    std::vector<int32_t> d_par_ind = iota_indices(n);
    d_parallel_quicksort(d_par.data(), static_cast<int32_t>(n), d_par_ind.data());
    EXPECT_TRUE(same_bits(d_par, d_plain));
    EXPECT_EQ(d_par_ind, d_plain_ind);
}

// ---- Adversarial input -------------------------------------------------

// An ascending array of distinct values partitions evenly and moves nothing,
// so the ranges it visits are known. Inside two of them, one at the far left
// and one at the far right, the values are rearranged so that the pivot of
// every partition is the largest (left block) or the smallest (right block)
// value of its range: each partition then peels off a single element, and a
// recursion that follows the partitions goes one level deeper per element.
struct Adversary {
    std::vector<int32_t> values;     // input: a permutation of 0 .. n-1
    std::vector<int32_t> positions;  // positions[v]: input index of value v
};

Adversary make_adversary(int32_t n, int32_t block) {
    std::vector<int32_t> label(static_cast<size_t>(n));  // input index now at each place
    std::iota(label.begin(), label.end(), 0);
    std::vector<int32_t> value_of(static_cast<size_t>(n));
    std::iota(value_of.begin(), value_of.end(), 0);

    // Left block: descend into lower halves until the range is small.
    int32_t L = 0, R = n - 1;
    while (R - L + 1 > block) R = (L + R) / 2 - 1;
    // The pivot at the middle is the largest value left; the partition
    // exchanges it with the last element, and [L, r-1] remains.
    for (int32_t r = R; r > L; --r) {
        const int32_t mid = (L + r) / 2;
        std::swap(label[mid], label[r]);
        value_of[label[r]] = r;
    }
    value_of[label[L]] = L;

    // Right block: descend into upper halves.
    L = 0;
    R = n - 1;
    while (R - L + 1 > block) L = (L + R) / 2 + 1;
    // The pivot is the smallest value left; it is exchanged with the first
    // element, and [l+1, R] remains.
    for (int32_t l = L; l < R; ++l) {
        const int32_t mid = (l + R) / 2;
        std::swap(label[l], label[mid]);
        value_of[label[l]] = l;
    }
    value_of[label[R]] = R;

    Adversary a;
    a.values = value_of;
    a.positions.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) a.positions[value_of[k]] = k;
    return a;
}

// Runs `body` on a thread whose stack is far too small for a recursion that
// is as deep as the input is long, but ample for a logarithmic one.
void run_on_small_stack(const std::function<void()> &body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    auto trampoline = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()> *>(&body)) !=
        0) {
        _exit(3);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(PairedQuicksort, AdversarialMillionOnSmallStack) {
    const int32_t n = 1000000;
    const Adversary a = make_adversary(n, 8000);

    // The construction itself, on the ordinary stack: the plain recursion
    // goes at least one level deep per element of a block, and ends sorted.
    {
        std::vector<int32_t> p = a.values;
        std::vector<int32_t> ind = iota_indices(static_cast<size_t>(n));
        int deepest = 0;
        reference_qs(p.data(), 0, n - 1, ind.data(), 1, &deepest);
        ASSERT_GT(deepest, 7000);
        ASSERT_EQ(p, iota_indices(static_cast<size_t>(n)));
        ASSERT_EQ(ind, a.positions);
    }

    for (const char *name : {"l_quicksort", "l_parallel_quicksort"}) {
        const auto result = run_in_child([&] {
            std::vector<int32_t> p = a.values;
            std::vector<int32_t> ind = iota_indices(static_cast<size_t>(n));
            run_on_small_stack([&] {
                if (std::string(name) == "l_quicksort") {
                    l_quicksort(p.data(), n, ind.data());
                } else {
                    l_parallel_quicksort(p.data(), n, ind.data());
                }
            });
            const bool ok = p == iota_indices(static_cast<size_t>(n)) && ind == a.positions;
            _exit(ok ? 0 : 1);
        });
        EXPECT_EQ(result.status, 0) << name << " (status -1: crashed)";
    }
    for (const char *name : {"d_quicksort", "d_parallel_quicksort"}) {
        const auto result = run_in_child([&] {
            std::vector<double> p(a.values.begin(), a.values.end());
            for (double &v : p) v = v * 0.5 - 250000.0;
            std::vector<int32_t> ind = iota_indices(static_cast<size_t>(n));
            run_on_small_stack([&] {
                if (std::string(name) == "d_quicksort") {
                    d_quicksort(p.data(), n, ind.data());
                } else {
                    d_parallel_quicksort(p.data(), n, ind.data());
                }
            });
            bool ok = ind == a.positions;
            for (int32_t k = 0; k < n && ok; ++k) ok = p[k] == k * 0.5 - 250000.0;
            _exit(ok ? 0 : 1);
        });
        EXPECT_EQ(result.status, 0) << name << " (status -1: crashed)";
    }
}

}  // namespace
