// Test support of the codec's tests: surveys of records with the variety the
// items' predictors branch on (flight strips of pulses with one to five
// returns, and up to fifteen in the formats of LAS 1.4; classes, intensities,
// scan angles, user data and source IDs that change now and then; GPS times
// per pulse, with flight lines interleaved and far apart; grey and coloured
// colours, near infrared; scanner channels; repeated records and large jumps
// of the coordinates), written as LAS files by the project's fixture writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "las_fixture.h"

namespace laz_test {

using Bytes = std::vector<uint8_t>;

// count records of the point format, the same for the same seed.
std::vector<fixture::Point> survey_points(uint8_t format, size_t count, uint64_t seed);

// A LAS file of those records: LAS 1.2 for formats 0 to 3, 1.4 for 6 to 8
// (or the minor version given), with extra bytes in every record.
fixture::LasFile survey_file(uint8_t format, size_t count, uint16_t extra_bytes, uint64_t seed,
                             int minor = -1);

// The point data of a LAS file's bytes: its records.
Bytes records_of(const Bytes &las);

// The folder of the LAZ test vectors (a CMake cache variable); empty when
// it does not exist.
std::string fixtures_folder();

// A folder of its own under the build tree's test folder, made empty.
std::string scratch_folder(const std::string &name);

}  // namespace laz_test
