// The LASzip record: its bytes, its checks against the compressor and the
// point format, and the record current writers make.
#include <cstring>
#include <string>

#include "laszip_items.h"
#include "laz.h"
#include "record_bytes.h"

namespace laz {
namespace {

constexpr size_t kFixedPart = 34;  // the fields before the items
constexpr size_t kItemBytes = 6;

const char *item_name(uint16_t type) {
    switch (type) {
        case kByte:
            return "BYTE";
        case 1:
            return "SHORT";
        case 2:
            return "INT";
        case 3:
            return "LONG";
        case 4:
            return "FLOAT";
        case 5:
            return "DOUBLE";
        case kPoint10:
            return "POINT10";
        case kGpsTime11:
            return "GPSTIME11";
        case kRgb12:
            return "RGB12";
        case 9:
            return "WAVEPACKET13";
        case kPoint14:
            return "POINT14";
        case kRgb14:
            return "RGB14";
        case kRgbNir14:
            return "RGBNIR14";
        case 13:
            return "WAVEPACKET14";
        case kByte14:
            return "BYTE14";
        default:
            return nullptr;
    }
}

std::string describe(const Item &item) {
    const char *name = item_name(item.type);
    return (name != nullptr ? std::string(name) : "type " + std::to_string(item.type)) + " of " +
           std::to_string(item.size) + " bytes";
}

std::string describe(const std::vector<Item> &items) {
    std::string s;
    for (const Item &item : items) s += (s.empty() ? "" : ", ") + describe(item);
    return s.empty() ? "none" : s;
}

bool pointwise_item(uint16_t type) {
    return type == kByte || type == kPoint10 || type == kGpsTime11 || type == kRgb12;
}
bool layered_item(uint16_t type) {
    return type == kPoint14 || type == kRgb14 || type == kRgbNir14 || type == kByte14;
}

// The size every item but the extra bytes has.
unsigned fixed_size(uint16_t type) {
    switch (type) {
        case kPoint10:
            return 20;
        case kGpsTime11:
            return 8;
        case kRgb12:
            return 6;
        case kPoint14:
            return 30;
        case kRgb14:
            return 6;
        case kRgbNir14:
            return 8;
        default:
            return 0;
    }
}

Status check_item(const LaszipRecord &record, const Item &item) {
    const char *name = item_name(item.type);
    if (name == nullptr)
        return Status::failure("the LASzip record names item type " + std::to_string(item.type) +
                               ", which the codec does not read");
    if (item.type == 9 || item.type == 13 || (item.type >= 1 && item.type <= 5))
        return Status::failure("the LASzip record names item " + std::string(name) + " (type " +
                               std::to_string(item.type) + "), which the codec does not read");
    const bool layered = record.compressor == kLayeredChunked;
    if (layered ? !layered_item(item.type) : !pointwise_item(item.type))
        return Status::failure("the LASzip record names item " + std::string(name) +
                               " with compressor " + std::to_string(record.compressor) +
                               ", which does not take it");
    const bool known_version =
        layered ? item.version == 3 : (item.version == 1 || item.version == 2);
    if (!known_version)
        return Status::failure("the LASzip record names item " + std::string(name) +
                               " in version " + std::to_string(item.version) +
                               ", which the codec does not read (" +
                               (layered ? "it reads version 3)" : "it reads versions 1 and 2)"));
    const unsigned size = fixed_size(item.type);
    if ((size != 0 && item.size != size) || item.size == 0)
        return Status::failure("the LASzip record names item " + describe(item) + ", not " +
                               (size != 0 ? std::to_string(size) : std::string("at least 1")));
    return {};
}

// The items a point format's records hold, before any extra bytes.
bool format_items(unsigned format, std::vector<Item> &items, unsigned &length) {
    static const std::vector<uint16_t> kTypes[] = {{kPoint10},
                                                   {kPoint10, kGpsTime11},
                                                   {kPoint10, kRgb12},
                                                   {kPoint10, kGpsTime11, kRgb12},
                                                   {},
                                                   {},
                                                   {kPoint14},
                                                   {kPoint14, kRgb14},
                                                   {kPoint14, kRgbNir14}};
    if (format > 8 || kTypes[format].empty()) return false;
    const uint16_t version = format >= 6 ? 3 : 2;
    items.clear();
    length = 0;
    for (uint16_t type : kTypes[format]) {
        items.push_back({type, static_cast<uint16_t>(fixed_size(type)), version});
        length += fixed_size(type);
    }
    return true;
}

}  // namespace

Status check_record_items(const LaszipRecord &record) {
    if (record.compressor < kPointwise || record.compressor > kLayeredChunked)
        return Status::failure("the LASzip record names compressor " +
                               std::to_string(record.compressor) +
                               ", which the codec does not read (it reads 1, 2 and 3)");
    if (record.coder != 0)
        return Status::failure("the LASzip record names coder " + std::to_string(record.coder) +
                               ", which the codec does not read (it reads 0, arithmetic)");
    if (record.items.empty()) return Status::failure("the LASzip record names no items");
    for (const Item &item : record.items)
        if (Status s = check_item(record, item); !s.ok()) return s;
    if (record.compressor != kPointwise && record.chunk_size == 0)
        return Status::failure("the LASzip record gives chunks of 0 points");
    return {};
}

size_t LaszipRecord::record_length() const {
    size_t length = 0;
    for (const Item &item : items) length += item.size;
    return length;
}

Status parse_laszip_record(const uint8_t *data, size_t size, LaszipRecord &out) {
    if (size < kFixedPart)
        return Status::failure("the LASzip record holds " + std::to_string(size) +
                               " bytes, fewer than the " + std::to_string(kFixedPart) +
                               " of its fixed fields");
    LaszipRecord r;
    r.compressor = load_u16(data);
    r.coder = load_u16(data + 2);
    r.version_major = data[4];
    r.version_minor = data[5];
    r.version_revision = load_u16(data + 6);
    r.options = load_u32(data + 8);
    r.chunk_size = load_u32(data + 12);
    r.special_evlr_count = static_cast<int64_t>(load_u64(data + 16));
    r.special_evlr_offset = static_cast<int64_t>(load_u64(data + 24));
    const unsigned count = load_u16(data + 32);
    if (size < kFixedPart + kItemBytes * count)
        return Status::failure("the LASzip record holds " + std::to_string(size) +
                               " bytes, too few for its " + std::to_string(count) + " items");
    for (unsigned k = 0; k < count; ++k) {
        const uint8_t *p = data + kFixedPart + kItemBytes * k;
        r.items.push_back({load_u16(p), load_u16(p + 2), load_u16(p + 4)});
    }
    if (Status s = check_record_items(r); !s.ok()) return s;
    out = std::move(r);
    return {};
}

Status check_laszip_record(const LaszipRecord &record, unsigned point_format,
                           unsigned record_length) {
    std::vector<Item> expected;
    unsigned length;
    if (!format_items(point_format, expected, length))
        return Status::failure("point format " + std::to_string(point_format) +
                               " is not one the codec reads (0 to 3 and 6 to 8)");
    bool match = record.items.size() >= expected.size() && record.record_length() == record_length;
    for (size_t k = 0; match && k < record.items.size(); ++k) {
        const Item &item = record.items[k];
        if (k < expected.size())
            match = item.type == expected[k].type && item.size == expected[k].size;
        else
            match = k == expected.size() && item.type == (point_format >= 6 ? kByte14 : kByte);
    }
    if (!match)
        return Status::failure("the LASzip record's items (" + describe(record.items) +
                               ") do not match point format " + std::to_string(point_format) +
                               " with records of " + std::to_string(record_length) + " bytes");
    return {};
}

Status make_laszip_record(unsigned point_format, unsigned record_length, LaszipRecord &out) {
    LaszipRecord r;
    unsigned length;
    if (!format_items(point_format, r.items, length))
        return Status::failure("point format " + std::to_string(point_format) +
                               " is not one the codec writes (0 to 3 and 6 to 8)");
    if (record_length < length || record_length > 0xFFFF)
        return Status::failure("records of " + std::to_string(record_length) +
                               " bytes do not hold point format " + std::to_string(point_format) +
                               " (at least " + std::to_string(length) + " bytes)");
    if (record_length > length)
        r.items.push_back({static_cast<uint16_t>(point_format >= 6 ? kByte14 : kByte),
                           static_cast<uint16_t>(record_length - length),
                           static_cast<uint16_t>(point_format >= 6 ? 3 : 2)});
    r.compressor = point_format >= 6 ? kLayeredChunked : kPointwiseChunked;
    r.coder = 0;
    r.version_major = 3;
    r.version_minor = 4;
    r.version_revision = 3;
    r.options = 0;
    r.chunk_size = kDefaultChunkSize;
    r.special_evlr_count = -1;
    r.special_evlr_offset = -1;
    out = std::move(r);
    return {};
}

std::vector<uint8_t> laszip_record_bytes(const LaszipRecord &record) {
    std::vector<uint8_t> b(kFixedPart + kItemBytes * record.items.size());
    store_u16(b.data(), record.compressor);
    store_u16(b.data() + 2, record.coder);
    b[4] = record.version_major;
    b[5] = record.version_minor;
    store_u16(b.data() + 6, record.version_revision);
    store_u32(b.data() + 8, record.options);
    store_u32(b.data() + 12, record.chunk_size);
    store_u64(b.data() + 16, static_cast<uint64_t>(record.special_evlr_count));
    store_u64(b.data() + 24, static_cast<uint64_t>(record.special_evlr_offset));
    store_u16(b.data() + 32, static_cast<uint32_t>(record.items.size()));
    for (size_t k = 0; k < record.items.size(); ++k) {
        uint8_t *p = b.data() + kFixedPart + kItemBytes * k;
        store_u16(p, record.items[k].type);
        store_u16(p + 2, record.items[k].size);
        store_u16(p + 4, record.items[k].version);
    }
    return b;
}

std::vector<uint8_t> laszip_vlr_bytes(const LaszipRecord &record) {
    const std::vector<uint8_t> payload = laszip_record_bytes(record);
    uint8_t header[54] = {};
    std::memcpy(header + 2, kLaszipUserId, std::strlen(kLaszipUserId));
    store_u16(header + 18, kLaszipRecordId);
    store_u16(header + 20, static_cast<uint32_t>(payload.size()));
    static const char kDescription[] = "LAZ point records";
    std::memcpy(header + 22, kDescription, sizeof kDescription - 1);
    std::vector<uint8_t> vlr(sizeof header + payload.size());
    std::memcpy(vlr.data(), header, sizeof header);
    std::memcpy(vlr.data() + sizeof header, payload.data(), payload.size());
    return vlr;
}

}  // namespace laz
