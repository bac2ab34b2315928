// Copying an input's extended VLRs to the end of a LAS 1.4 tile.
#include "distribution/extended_vlrs.h"

#include <sys/stat.h>

#include <string>

#include "base/base.h"
#include "plan/plan.h"

// Opens the input afresh by name, checks its header against the count the caller expects, then
// streams the records' bytes unchanged into the tile. The input is closed on every path once
// opened; the tile stays open for the caller, its position moved.
RunStatus copy_extended_vlrs(const std::string &input, uint32_t count, FILE *tile, uint64_t at,
                             const std::string &tile_name) {
    FILE *in = fopen(input.c_str(), "rb");
    if (in == nullptr)
        return RunStatus::failure("\nCannot open %s to copy its extended VLRs to tile file %s\n",
                                  input.c_str(), tile_name.c_str());
    LAS14Header h;
    struct stat st;
    ExtendedVlrs found;
    std::string why;
    // The order matters: fstat fills the size and read_las_header the fields that the later terms
    // use, and the first failure skips the rest.
    const bool whole =
        fstat(fileno(in), &st) == 0 && read_las_header(in, &h, sizeof h) &&
        h.base.VersionMinor == 4 && h.NumberOfExtendedVariableLengthRecords == count &&
        find_extended_vlrs(in, static_cast<uint64_t>(st.st_size),
                           h.StartOfFirstExtendedVariableLengthRecord, count, &found, &why);
    if (!whole) {
        fclose(in);
        return RunStatus::failure(
            "\nFile %s has changed since the survey: its header now gives other extended "
            "VLRs\n",
            input.c_str());
    }
    bool read = fseeko(in, static_cast<off_t>(found.start), SEEK_SET) == 0;
    bool written = fseeko(tile, static_cast<off_t>(at), SEEK_SET) == 0;
    unsigned char chunk[65536];
    for (uint64_t left = found.bytes; read && written && left > 0;) {
        // The last chunk is cut to what is left: 150000 bytes go as 65536, 65536 and 18928.
        const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
        read = fread(chunk, 1, want, in) == want;
        written = read && fwrite(chunk, 1, want, tile) == want;
        left -= want;
    }
    fclose(in);
    // A failed read also clears written, so read is tested first to blame the input, not the tile.
    if (!read)
        return RunStatus::failure("\nFile %s ends inside its extended VLRs\n", input.c_str());
    if (!written)
        return RunStatus::failure("\nFailed to write the extended VLRs to tile file %s\n",
                                  tile_name.c_str());
    return {};
}
