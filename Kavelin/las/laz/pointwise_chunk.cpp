#include "pointwise_chunk.h"

#include <cstring>

#include "item_byte.h"
#include "item_gpstime11.h"
#include "item_point10.h"
#include "item_rgb12.h"
#include "laz_messages.h"

namespace laz {
namespace {

std::unique_ptr<PointwiseItemDecoder> make_decoder(const Item &item) {
    switch (item.type) {
        case kPoint10:
            return make_point10_decoder(item.version);
        case kGpsTime11:
            return make_gpstime11_decoder(item.version);
        case kRgb12:
            return make_rgb12_decoder(item.version);
        default:
            return make_byte_decoder(item.version, item.size);
    }
}

std::unique_ptr<PointwiseItemEncoder> make_encoder(const Item &item) {
    switch (item.type) {
        case kPoint10:
            return make_point10_encoder();
        case kGpsTime11:
            return make_gpstime11_encoder();
        case kRgb12:
            return make_rgb12_encoder();
        default:
            return make_byte_encoder(item.size);
    }
}

}  // namespace

PointwiseChunkDecoder::PointwiseChunkDecoder(const LaszipRecord &record) {
    size_t offset = 0;
    for (const Item &item : record.items) {
        items_.push_back({make_decoder(item), offset});
        offset += item.size;
    }
}

void PointwiseChunkDecoder::first(const uint8_t *raw) {
    for (const Part &p : items_) p.item->first(raw + p.offset);
}

Status decode_pointwise_chunk(const LaszipRecord &record, const uint8_t *chunk, size_t size,
                              uint64_t point_count, uint8_t *records, size_t &used) {
    const size_t length = record.record_length();
    used = 0;
    if (point_count == 0) return {};
    if (size < length) return Status::failure(chunk_runs_out(point_count));
    std::memcpy(records, chunk, length);
    PointwiseChunkDecoder decoder(record);
    decoder.first(chunk);
    ArithmeticDecoder &dec = decoder.coder();
    dec.start(chunk + length, chunk + size);
    uint8_t *out = records + length;
    for (uint64_t k = 1; k < point_count; ++k, out += length) {
        decoder.decode(out);
        if (dec.missing_bytes() > 8) break;  // damaged: the rest is noise
    }
    if (dec.missing_bytes() != 0) {
        // A chunk of one record may end with it.
        if (point_count == 1 && size == length) {
            used = length;
            return {};
        }
        return Status::failure(chunk_runs_out(point_count));
    }
    used = static_cast<size_t>(dec.position() - chunk);
    return {};
}

void encode_pointwise_chunk(const LaszipRecord &record, const uint8_t *records,
                            uint64_t point_count, std::vector<uint8_t> &out) {
    const size_t length = record.record_length();
    struct Part {
        std::unique_ptr<PointwiseItemEncoder> item;
        size_t offset;
    };
    std::vector<Part> items;
    size_t offset = 0;
    for (const Item &item : record.items) {
        items.push_back({make_encoder(item), offset});
        offset += item.size;
    }
    out.insert(out.end(), records, records + length);
    for (const Part &p : items) p.item->first(records + p.offset);
    out.reserve(out.size() + point_count * length / 3);
    ArithmeticEncoder enc(out);
    const uint8_t *in = records + length;
    for (uint64_t k = 1; k < point_count; ++k, in += length)
        for (const Part &p : items) p.item->encode(enc, in + p.offset);
    enc.done();
}

}  // namespace laz
