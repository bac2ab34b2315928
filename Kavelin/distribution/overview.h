// The overview of the tile index (-s): a LAS file of every k-th record of the
// survey, for viewers that show the whole survey at once, taken while the
// records are distributed.
//
// A record's place in the survey counts from 0 over the inputs in list order
// and each input's records in file order; the overview holds, byte for byte
// and in that order, the records whose place is a multiple of the step k
// (overview_step). Its file starts with the bytes of the input of its first
// record up to that input's point data, as a tile starts with those of the
// input that created it, and its final header is made as a tile's is (a
// LAS 1.4 overview ends with that input's extended VLRs, as a tile does).
//
// The record loop shows the overview every block of every input, in input
// order (take). The records taken are held in memory and written out only
// where the tiles' writers are settled, so that on a full disk the overview
// meets the same free space whatever the thread count: at the end of the
// first input that gives it records (which creates the file), at the end of
// a later input once 64 KiB are held, within an input once 1 MiB is, and
// the rest at the end.
//
// A LAZ overview (-z) starts as a LAZ tile does and takes its records
// through a LazSequence (las/laz_sequence.h); its end writes its last chunk
// and chunk table before its extended VLRs and final header.
#ifndef KAVELIN_OVERVIEW_H
#define KAVELIN_OVERVIEW_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "distribution/record_location.h"
#include "distribution/tile_statistics.h"
#include "plan/plan.h"

// The overview's step: the smallest of at least 1000 that keeps it within
// 10,000,000 records of a survey of `points` records.
constexpr uint64_t kOverviewLeastStep = 1000;
constexpr uint64_t kOverviewMostRecords = 10000000;
uint64_t overview_step(uint64_t points);

class Overview {
  public:
    // The overview written to `name`, of the records whose place is a
    // multiple of `step`, in the inputs' `layout`; the first record it is
    // shown has place `first_place` (0 for a whole run, the place of its
    // first record for a stretch of the list). With `compressed`, a LAZ file
    // of that LASzip record.
    Overview(std::string name, uint64_t step, const LasLayout &layout, uint64_t first_place = 0,
             const laz::LaszipRecord *compressed = nullptr);
    ~Overview();
    Overview(const Overview &) = delete;
    Overview &operator=(const Overview &) = delete;

    // Takes from `count` records of `length` bytes, the next in the survey's
    // order, those whose place is a multiple of the step, with the
    // statistics that `locate` gives them. True when the records held should
    // be written out now.
    bool take(const unsigned char *records, size_t count, size_t length, const Locator &locate);
    // Writes out the records held. The first time it writes, it creates the
    // file with `region`, or when it is empty with the bytes of the current
    // input (`input`, whose header is `header`) up to its point data, as a
    // tile starts (laz_input.h). Fails naming the file.
    RunStatus write_out(int input, const LAS12Header &header, const std::string &input_name,
                        const std::vector<unsigned char> &region = {});
    // At the end of an input: writes out the records held when the file is
    // still to be created, or when they have grown to 64 KiB.
    RunStatus end_input(int input, const LAS12Header &header, const std::string &input_name,
                        const std::vector<unsigned char> &region = {});
    // After the distribution: writes out the rest, gives the overview its
    // final header from `last` (the last input's header, as many bytes as
    // the layout's), as a tile's, and closes it. Does nothing when no record
    // was taken.
    RunStatus finish(const LAS14Header &last);

    const std::string &name() const {
        return name_;
    }
    // Records taken so far.
    uint64_t records() const {
        return stats_.records;
    }
    // The place of the next record it will be shown.
    uint64_t next_place() const {
        return place_;
    }

  private:
    RunStatus write_failure(int error) const;
    RunStatus write_bytes(const unsigned char *bytes, size_t n);
    RunStatus write_start(int input, const LAS12Header &header, const std::string &input_name,
                          const std::vector<unsigned char> &region);
    RunStatus write_held();

    RunStatus copy_extended_vlrs_of_creator(const LAS14Header &header);

    std::string name_;
    uint64_t step_;
    LasLayout layout_;
    std::string creator_;  // the input whose bytes the file starts with
    uint64_t place_;
    std::vector<unsigned char> held_;       // records taken, not yet written out
    TileStats stats_ = TileStats::start();  // of the records taken
    int fd_ = -1;                           // the file, once created
    uint64_t size_ = 0;                     // bytes written to it (of a LAS overview)
    const laz::LaszipRecord *compressed_;   // a LAZ overview's record, or null
    LazSequence sequence_;                  // a LAZ overview's records
};

#endif  // KAVELIN_OVERVIEW_H
