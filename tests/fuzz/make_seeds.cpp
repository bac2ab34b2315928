// Writes the fuzz target's seed corpus: small LAS files of every version and
// point format the tool reads (LAS 1.3 and 1.4 with -x), sound ones and ones
// whose headers lie, LAZ files of the layouts the codec writes, each a few records over a square
// that the fuzz target cuts into 2 x 2 tiles. Usage: kavelin_fuzz_seeds <folder>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "las/laz/laz.h"
#include "las_fixture.h"

using namespace fixture;

namespace {

// Points over the square (0, 0) to (100, 100): inside, on the tile edges at
// 50 and on the outer edges, with returns 1 to 5 and two out of that range.
void add_points(LasFile &f, int count) {
    // 37 and 61 share no factor with the prime 101, so x and y each run through whole numbers from
    // 0 to 100 without repeating for up to 101 records. For k = 3 the point is (111 % 101, 183 %
    // 101) = (10, 82).
    for (int k = 0; k < count; ++k) {
        const double x = (k * 37) % 101;
        const double y = (k * 61) % 101;
        f.add(x, y, 10 + k % 7, static_cast<uint8_t>(k % 7), 5);
    }
    // (50, 50) lies on both inner edges at once, where the four tiles meet; the next four are the
    // outer corners.
    f.add(50, 50, 5);
    f.add(100, 100, 6);
    f.add(0, 100, 7);
    f.add(100, 0, 8);
    // A hundredth to either side of the inner edges: left of x = 50 and above y = 50.
    f.add(49.99, 50.01, 9, 2, 2);
}

// The file holds count + 5 records, because add_points appends its five fixed ones; the seeds
// below that claim a wrong count rely on this.
LasFile base(uint8_t minor, uint8_t format, int count) {
    LasFile f;
    f.version_minor = minor;
    f.format = format;
    if (minor == 4 && format >= 6) f.global_encoding = 1u << 4;  // the system as WKT
    add_points(f, count);
    return f;
}

// A LAS 1.3 or 1.4 file near (500000, 4000000) of UTM zone 33N, with returns
// 1 to 15 in formats 6 to 8 (1 to 7 below).
LasFile projected14(uint8_t minor, uint8_t format, int count) {
    LasFile f = base(minor, format, 0);
    f.offset[0] = 500000;
    f.offset[1] = 4000000;
    // Formats 6 and up store the return number in four bits, the older ones in three. With 16
    // records of format 6, k = 14 gives return 15 and k = 15 starts again at 1.
    const uint8_t returns = format >= 6 ? 15 : 7;
    for (int k = 0; k < count; ++k)
        f.add(500000 + (k * 37) % 101, 4000000 + (k * 61) % 101, 10 + k % 7,
              static_cast<uint8_t>(1 + k % returns), returns);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    int written = 0;
    auto put = [&](const std::string &name, const LasFile &f) {
        write_las(dir + "/" + name + ".las", f);
        ++written;
    };

    // LAZ files (read with -x): a chunk of every layout the codec writes.
    auto put_laz = [&](const std::string &name, const LasFile &f) {
        const Bytes las = las_bytes(f);
        Bytes laz;
        if (!laz::compress_las(las.data(), las.size(), laz).ok()) return;
        write_file(dir + "/" + name + ".laz", laz);
        ++written;
    };
    for (uint8_t format : {0, 1, 2, 3})
        put_laz("laz12_format" + std::to_string(format), base(2, format, 12));
    for (uint8_t format : {1, 6, 7, 8})
        put_laz("laz14_format" + std::to_string(format), base(4, format, 12));

    for (uint8_t minor = 0; minor <= 2; ++minor) {
        for (uint8_t format = 0; format <= (minor == 2 ? 3 : 1); ++format)
            put("v1" + std::to_string(minor) + "_format" + std::to_string(format),
                base(minor, format, 12));
    }

    // LAS 1.3 and 1.4 (read with -x): every accepted format, extra bytes,
    // returns beyond 5, extended VLRs after the records, WKT records.
    for (uint8_t format = 0; format <= 3; ++format)
        put("v13_format" + std::to_string(format), base(3, format, 12));
    for (uint8_t format : {0, 1, 2, 3, 6, 7, 8}) {
        LasFile f = base(4, format, 12);
        f.points.clear();
        const uint8_t returns = format >= 6 ? 15 : 7;
        for (int k = 0; k < 14; ++k)
            f.add((k * 37) % 101, (k * 61) % 101, 10 + k % 7, static_cast<uint8_t>(1 + k % returns),
                  returns);
        put("v14_format" + std::to_string(format), f);
    }
    LasFile wkt_vlr14 = projected14(4, 6, 16);
    wkt_vlr14.vlrs = wkt_vlr(kUtm33Wkt);
    wkt_vlr14.vlr_count = 1;
    wkt_vlr14.evlrs = make_evlr("fuzz seed", 7, Bytes(25, 0x5E));
    wkt_vlr14.evlr_count = 1;
    put("v14_format6_wkt_vlr_and_evlr", wkt_vlr14);
    LasFile wkt_evlr14 = projected14(4, 7, 16);
    wkt_evlr14.extra_bytes = 3;
    wkt_evlr14.vlrs = make_vlr("fuzz seed", 3, Bytes(9, 0x33));
    wkt_evlr14.vlr_count = 1;
    wkt_evlr14.evlrs = wkt_evlr(kUtm33Wkt);
    const Bytes other = make_evlr("fuzz seed", 8, Bytes(300, 0x8E));
    wkt_evlr14.evlrs.insert(wkt_evlr14.evlrs.end(), other.begin(), other.end());
    wkt_evlr14.evlr_count = 2;
    put("v14_format7_extra_bytes_wkt_evlr", wkt_evlr14);
    LasFile nir = projected14(4, 8, 20);
    nir.evlrs = wkt_evlr(kUtm33Wkt);
    nir.evlr_count = 1;
    put("v14_format8_wkt_evlr", nir);
    LasFile keys13 = projected14(3, 1, 16);
    keys13.vlrs = crs_vlr(32633);
    keys13.vlr_count = 1;
    put("v13_format1_geokeys", keys13);
    LasFile legacy14 = projected14(4, 1, 16);
    legacy14.vlrs = crs_vlr(32633);
    legacy14.vlr_count = 1;
    put("v14_format1_geokeys", legacy14);
    LasFile more14 = base(4, 6, 6);
    more14.claimed_points64 = more14.points.size() + 3;
    put("v14_claims_more_points", more14);
    LasFile fewer14 = base(4, 6, 8);
    fewer14.claimed_points64 = 4;
    fewer14.evlrs = make_evlr("fuzz seed", 9, Bytes(4, 0x99));
    fewer14.evlr_count = 1;
    put("v14_claims_fewer_points", fewer14);
    LasFile wide14 = base(4, 1, 6);
    wide14.claimed_points64 = (uint64_t{1} << 32) + 5;
    put("v14_count_beyond_32_bits", wide14);

    LasFile crs = base(2, 1, 20);
    crs.vlrs = crs_vlr(32633);
    crs.vlr_count = 1;
    crs.header_extra = Bytes(6, 0x11);
    crs.offset[0] = 500000;
    crs.offset[1] = 4000000;
    crs.points.clear();
    for (int k = 0; k < 20; ++k) crs.add(500000 + k * 5.0, 4000000 + (k * 7) % 100, 300 + k);
    put("crs_record_and_offsets", crs);

    put("no_points", [] {
        LasFile f;
        f.extent = std::vector<double>{0, 100, 0, 100, 0, 0};
        return f;
    }());

    LasFile more = base(2, 0, 6);
    more.claimed_points = static_cast<uint32_t>(more.points.size() + 3);
    more.trailing = Bytes(7, 0xEE);
    put("claims_more_points", more);

    LasFile fewer = base(2, 0, 8);
    fewer.claimed_points = 4;
    put("claims_fewer_points", fewer);

    LasFile small = base(2, 0, 8);
    small.extent = std::vector<double>{10, 90, 10, 90, 0, 5};
    put("extent_smaller_than_records", small);

    LasFile large = base(2, 0, 8);
    large.extent = std::vector<double>{-50, 150, -50, 150, -100, 100};
    put("extent_larger_than_records", large);

    LasFile gap = base(2, 3, 6);
    gap.offset_to_data = 400;
    gap.vlrs = crs_vlr(2056);
    gap.vlr_count = 1;
    put("gap_before_points", gap);

    LasFile edges;
    edges.add(0, 0, 1);
    edges.add(100, 100, 1);
    edges.add(50, 100, 1);
    edges.add(100, 50, 1);
    edges.add(50, 0, 1);
    put("points_on_edges", edges);

    LasFile fine = base(2, 2, 10);
    fine.scale[0] = fine.scale[1] = fine.scale[2] = 0.001;
    fine.points.clear();
    add_points(fine, 10);
    put("fine_scale", fine);

    // Cases of their own command line and list file: "KVFZ", the arguments
    // one a line, NUL, the list, NUL, the bytes of in.las.
    auto own = [&](const std::string &name, const std::string &args, const std::string &list,
                   const LasFile &f) {
        const Bytes las = las_bytes(f);
        Bytes bytes = {'K', 'V', 'F', 'Z'};
        bytes.insert(bytes.end(), args.begin(), args.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), list.begin(), list.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), las.begin(), las.end());
        write_file(dir + "/" + name + ".case", bytes);
        ++written;
    };
    const LasFile plain = base(2, 1, 12);
    LasFile projected = base(2, 1, 12);
    projected.vlrs = crs_vlr(32633);
    projected.vlr_count = 1;
    LasFile geographic = base(2, 0, 12);
    geographic.vlrs = geographic_crs_vlr(4326);
    geographic.vlr_count = 1;
    LasFile keys = base(2, 0, 12);
    keys.vlrs = geokey_vlr({{1024, 0, 1, 1}, {3072, 0, 1, 2056}, {3076, 0, 1, 9001}});
    keys.vlr_count = 1;
    LasFile two_vlrs = base(1, 1, 12);
    two_vlrs.vlrs = make_vlr("LASF_Projection", 34737, Bytes{'W', 'G', 'S', 0});
    const Bytes second = crs_vlr(2056);
    two_vlrs.vlrs.insert(two_vlrs.vlrs.end(), second.begin(), second.end());
    two_vlrs.vlr_count = 2;

    own("index_plain", "list.txt\np_\n50\n-s", "in.las\n", plain);
    own("index_projected", "list.txt\np_\n25\n-b\n5\n-s", "in.las\n", projected);
    own("index_geographic", "list.txt\np_\n50\n-s\n-b\n2", "in.las\n", geographic);
    own("index_geokeys", "list.txt\np_\n40\n-r\n3\n-b\n2.5\n-s", "in.las\n", keys);
    own("index_two_vlrs", "list.txt\nq\n33.333\n-s", "in.las\n", two_vlrs);
    own("list_twice", "list.txt\np_\n50\n-s", "in.las\r\n  in.las\n\n", projected);
    own("list_missing", "list.txt\np_\n50", "in.las\nmissing.las\n", plain);
    own("list_itself", "list.txt\np_\n50", "list.txt\n", plain);
    own("list_empty", "list.txt\np_\n50\n-s", "", plain);
    own("args_switch_first", "-s\nlist.txt\np_\n50", "in.las\n", plain);
    own("args_no_value", "list.txt\np_\n50\n-b", "in.las\n", plain);
    own("args_twice", "list.txt\np_\n50\n-s\n-s", "in.las\n", plain);
    own("args_zero", "list.txt\np_\n0", "in.las\n", plain);
    own("args_decimals", "list.txt\np_\n50.0001\n-r\n0.5", "in.las\n", plain);
    own("args_few", "list.txt\np_", "in.las\n", plain);
    own("args_empty_prefix", "list.txt\n\n50\n-s", "in.las\n", plain);
    own("args_extra", "list.txt\np_\n50\nmore\n-s", "in.las\n", plain);
    own("las14_index_wkt_vlr", "list.txt\np_\n30\n-x\n-b\n4\n-s", "in.las\n", wkt_vlr14);
    own("las14_index_wkt_evlr", "list.txt\np_\n40\n-s\n-x", "in.las\n", wkt_evlr14);
    own("las14_index_format8", "list.txt\np_\n25\n-x\n-r\n2\n-b\n2.5\n-s", "in.las\n", nir);
    own("las13_index_geokeys", "list.txt\np_\n50\n-x\n-s", "in.las\n", keys13);
    own("las14_twice", "list.txt\np_\n50\n-x\n-s", "in.las\n./in.las\n", wkt_vlr14);
    own("las14_without_the_switch", "list.txt\np_\n50\n-s", "in.las\n", wkt_vlr14);
    own("las12_with_the_switch", "list.txt\np_\n50\n-x\n-s\n-b\n3", "in.las\n", projected);
    own("args_switch_twice", "list.txt\np_\n50\n-x\n-x", "in.las\n", nir);

    printf("%d seeds written to %s\n", written, dir.c_str());
    return 0;
}
