// The extra bytes of a point record, after its format's fields, as the
// file's Extra Bytes record describes them: user "LASF_Spec", record 4, a
// VLR (or, in LAS 1.4, an extended VLR) of 192-byte descriptors, one for each
// field, in the order of the fields.
#ifndef KAVELIN_EXTRA_BYTES_H
#define KAVELIN_EXTRA_BYTES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "las/las_header.h"

constexpr uint16_t kExtraBytesRecord = 4;
constexpr size_t kExtraBytesDescriptor = 192;

// One field of the extra bytes: its name (as the file holds it, which may not
// be UTF-8), its size in bytes and its kind ("signed", "unsigned" or
// "floating").
struct ExtraField {
    std::string name;
    unsigned size = 1;
    const char *type = "unsigned";

    bool operator==(const ExtraField &) const = default;
};

// The fields of the `extra` bytes of each record of the file whose header is
// `h`, as its Extra Bytes record describes them: a descriptor of data type 1
// to 10 is one field of that scalar type (1 to 8 bytes) and of the
// descriptor's name; one of type 0 (undocumented bytes, as many as its
// options give) is one unsigned field of a byte for each of them, named
// <name>_1, <name>_2, ... (its name alone for one byte). Bytes that no
// descriptor describes (no record, descriptors that end before them, one of
// another type, or a field that would pass the extra bytes) are an unsigned
// field of a byte each, named ExtraByte<k> by their place among the extra
// bytes, from 1; an unnamed descriptor's bytes too.
std::vector<ExtraField> extra_byte_fields(FILE *fp, const LAS14Header &h, unsigned extra);
// The same from the Extra Bytes record's data (its descriptors).
std::vector<ExtraField> fields_of_descriptors(const std::string &descriptors, unsigned extra);

#endif  // KAVELIN_EXTRA_BYTES_H
