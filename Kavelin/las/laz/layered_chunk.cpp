#include "layered_chunk.h"

#include <cstring>
#include <memory>

#include "item_byte14.h"
#include "item_coders.h"
#include "item_point14.h"
#include "item_rgb14.h"
#include "item_rgbnir14.h"
#include "laz_messages.h"
#include "record_bytes.h"

namespace laz {
namespace {

size_t layers_of(const Item &item) {
    switch (item.type) {
        case kPoint14:
            return kPoint14Layers;
        case kRgb14:
            return 1;
        case kRgbNir14:
            return 2;
        default:
            return item.size;
    }
}

size_t total_layers(const LaszipRecord &record) {
    size_t layers = 0;
    for (const Item &item : record.items) layers += layers_of(item);
    return layers;
}

std::unique_ptr<LayeredItemDecoder> make_decoder(const Item &item) {
    switch (item.type) {
        case kPoint14:
            return make_point14_decoder();
        case kRgb14:
            return make_rgb14_decoder();
        case kRgbNir14:
            return make_rgbnir14_decoder();
        default:
            return make_byte14_decoder(item.size);
    }
}

std::unique_ptr<LayeredItemEncoder> make_encoder(const Item &item) {
    switch (item.type) {
        case kPoint14:
            return make_point14_encoder();
        case kRgb14:
            return make_rgb14_encoder();
        case kRgbNir14:
            return make_rgbnir14_encoder();
        default:
            return make_byte14_encoder(item.size);
    }
}

template <class Coder>
struct Part {
    std::unique_ptr<Coder> item;
    size_t offset;
};

}  // namespace

size_t layered_header_size(const LaszipRecord &record) {
    return record.record_length() + 4 + 4 * total_layers(record);
}

void read_layered_header(const LaszipRecord &record, const uint8_t *header, uint64_t &point_count,
                         uint64_t &size) {
    const size_t length = record.record_length();
    point_count = load_u32(header + length);
    const size_t layers = total_layers(record);
    size = layered_header_size(record);
    for (size_t k = 0; k < layers; ++k) size += load_u32(header + length + 4 + 4 * k);
}

Status decode_layered_chunk(const LaszipRecord &record, const uint8_t *chunk, size_t size,
                            uint64_t point_count, uint8_t *records, size_t &used) {
    const size_t length = record.record_length();
    used = 0;
    if (point_count == 0) return {};
    if (size < length) return Status::failure(chunk_runs_out(point_count));
    std::memcpy(records, chunk, length);
    used = length;
    if (point_count == 1 && size == length) return {};  // a chunk of one record may end there
    if (size < layered_header_size(record)) return Status::failure(chunk_runs_out(point_count));
    uint64_t count, whole;
    read_layered_header(record, chunk, count, whole);
    if (count != point_count)
        return Status::failure("the chunk holds " + std::to_string(count) + " records, not " +
                               std::to_string(point_count));
    if (whole > size) return Status::failure(chunk_runs_out(point_count));
    // Every layer's place, in the order of the items.
    std::vector<Layer> layers(total_layers(record));
    const uint8_t *p = chunk + layered_header_size(record);
    for (size_t k = 0; k < layers.size(); ++k) {
        const uint32_t n = load_u32(chunk + length + 4 + 4 * k);
        layers[k] = {p, p + n};
        p += n;
    }
    std::vector<Part<LayeredItemDecoder>> items;
    size_t offset = 0, layer = 0;
    const unsigned channel = point14_channel(chunk);
    for (const Item &item : record.items) {
        items.push_back({make_decoder(item), offset});
        items.back().item->first(chunk + offset, channel);
        items.back().item->start_layers(layers.data() + layer);
        offset += item.size;
        layer += layers_of(item);
    }
    uint8_t *out = records + length;
    for (uint64_t k = 1; k < point_count; ++k, out += length) {
        unsigned context = 0;
        for (const auto &part : items) part.item->decode(out + part.offset, context);
    }
    for (const auto &part : items)
        if (part.item->missing_bytes() != 0) return Status::failure(chunk_runs_out(point_count));
    used = static_cast<size_t>(whole);
    return {};
}

void encode_layered_chunk(const LaszipRecord &record, const uint8_t *records, uint64_t point_count,
                          std::vector<uint8_t> &out) {
    const size_t length = record.record_length();
    out.insert(out.end(), records, records + length);
    std::vector<Part<LayeredItemEncoder>> items;
    size_t offset = 0;
    const unsigned channel = point14_channel(records);
    for (const Item &item : record.items) {
        items.push_back({make_encoder(item), offset});
        items.back().item->first(records + offset, channel);
        offset += item.size;
    }
    const uint8_t *in = records + length;
    for (uint64_t k = 1; k < point_count; ++k, in += length) {
        unsigned context = 0;
        for (const auto &part : items) part.item->encode(in + part.offset, context);
    }
    std::vector<const std::vector<uint8_t> *> layers;
    for (const auto &part : items) part.item->finish(layers);
    uint8_t word[4];
    store_u32(word, static_cast<uint32_t>(point_count));
    out.insert(out.end(), word, word + 4);
    for (const std::vector<uint8_t> *layer : layers) {
        store_u32(word, static_cast<uint32_t>(layer->size()));
        out.insert(out.end(), word, word + 4);
    }
    for (const std::vector<uint8_t> *layer : layers)
        out.insert(out.end(), layer->begin(), layer->end());
}

}  // namespace laz
