// The fields of a record's extra bytes (see extra_bytes.h).
#include "las/extra_bytes.h"

#include <cstring>

#include "las/vlrs.h"

namespace {

bool is_spec_user(const char (&user_id)[16]) {
    static const char user[16] = "LASF_Spec";
    return memcmp(user_id, user, sizeof user) == 0;
}

// The scalar of a descriptor's data type 1 to 10: its size and kind.
struct Scalar {
    unsigned size;
    const char *type;
};
const Scalar kScalars[11] = {{0, ""},       {1, "unsigned"}, {1, "signed"},  {2, "unsigned"},
                             {2, "signed"}, {4, "unsigned"}, {4, "signed"},  {8, "unsigned"},
                             {8, "signed"}, {4, "floating"}, {8, "floating"}};

std::string byte_name(unsigned place) {
    return "ExtraByte" + std::to_string(place);
}

// The name of a descriptor: its 32 bytes up to the first zero.
std::string descriptor_name(const char *descriptor) {
    const char *name = descriptor + 4;
    return std::string(name, strnlen(name, 32));
}

// Reads the data of the first Extra Bytes record among the VLRs, or else
// among the extended VLRs of a LAS 1.4 file; empty when there is none.
std::string descriptors_of(FILE *fp, const LAS14Header &h) {
    std::string data;
    auto take = [&](uint64_t length) {
        data.resize(static_cast<size_t>(length));
        if (length > 0 && fread(data.data(), 1, data.size(), fp) != data.size()) data.clear();
        return true;
    };
    const bool in_vlrs = find_vlr(fp, h.base, [&](const LASVLRHeader &v) {
        return is_spec_user(v.UserID) && v.RecordID == kExtraBytesRecord &&
               take(v.RecordLengthAfterHeader);
    });
    if (in_vlrs || h.base.VersionMinor != 4) return data;
    find_extended_vlr(fp, h, [&](const LASExtendedVLRHeader &v) {
        // More than the record could describe is no descriptor list.
        return is_spec_user(v.UserID) && v.RecordID == kExtraBytesRecord &&
               v.RecordLengthAfterHeader <= 65535 * kExtraBytesDescriptor &&
               take(v.RecordLengthAfterHeader);
    });
    return data;
}

}  // namespace

std::vector<ExtraField> fields_of_descriptors(const std::string &descriptors, unsigned extra) {
    std::vector<ExtraField> fields;
    unsigned used = 0;
    for (size_t at = 0; at + kExtraBytesDescriptor <= descriptors.size() && used < extra;
         at += kExtraBytesDescriptor) {
        const char *d = descriptors.data() + at;
        const unsigned type = static_cast<unsigned char>(d[2]);
        const unsigned options = static_cast<unsigned char>(d[3]);
        const std::string name = descriptor_name(d);
        if (type > 10) break;
        const unsigned size = type == 0 ? options : kScalars[type].size;
        if (size == 0 || size > extra - used) break;
        if (type != 0 && !name.empty()) {
            fields.push_back({name, size, kScalars[type].type});
            used += size;
            continue;
        }
        for (unsigned k = 0; k < size; ++k) {
            const std::string own = name.empty() ? byte_name(used + 1)
                                    : size == 1  ? name
                                                 : name + "_" + std::to_string(k + 1);
            fields.push_back({own, 1, "unsigned"});
            ++used;
        }
    }
    for (; used < extra; ++used) fields.push_back({byte_name(used + 1), 1, "unsigned"});
    return fields;
}

std::vector<ExtraField> extra_byte_fields(FILE *fp, const LAS14Header &h, unsigned extra) {
    if (extra == 0) return {};
    return fields_of_descriptors(descriptors_of(fp, h), extra);
}
