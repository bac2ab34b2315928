// The point records of a LAZ file written in sequence (see laz_sequence.h).
#include "las/laz_sequence.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Writes `bytes` bytes at `offset`; 0 or the errno of the failure.
int write_at(int fd, const unsigned char *data, size_t bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t put =
            pwrite(fd, data + done, bytes - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// Reads `bytes` bytes at `offset`; 0 or the errno of the failure.
int read_at(int fd, unsigned char *into, size_t bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        done += static_cast<size_t>(got);
    }
    return 0;
}

// Encodes `count` records as the next chunk and writes it where the records
// in wait started; none wait afterwards.
int write_chunk(int fd, const laz::LaszipRecord &record, LazSequence &s,
                const unsigned char *records, uint64_t count) {
    std::vector<uint8_t> chunk;
    if (!laz::encode_chunk(record, records, count, chunk).ok()) return EINVAL;
    if (const int e = write_at(fd, chunk.data(), chunk.size(), s.waiting_at); e != 0) return e;
    const uint64_t first =
        s.chunks.empty() ? 0 : s.chunks.back().first_point + s.chunks.back().point_count;
    s.chunks.push_back({s.waiting_at, chunk.size(), count, first});
    s.waiting_at += chunk.size();
    s.waiting = 0;
    return 0;
}

// The records in wait, then `count` more from `records`, as one run.
int gather_waiting(int fd, const LazSequence &s, size_t length, const unsigned char *records,
                   uint64_t count, std::vector<unsigned char> &run) {
    const size_t waiting = static_cast<size_t>(s.waiting) * length;
    run.resize(waiting + static_cast<size_t>(count) * length);
    if (const int e = read_at(fd, run.data(), waiting, s.waiting_at); e != 0) return e;
    if (count > 0) memcpy(run.data() + waiting, records, static_cast<size_t>(count) * length);
    return 0;
}

}  // namespace

LazSequence start_sequence(uint64_t point_data_offset) {
    LazSequence s;
    s.table_pointer = point_data_offset;
    s.waiting_at = point_data_offset + 8;
    return s;
}

int append_sequence(int fd, const laz::LaszipRecord &record, LazSequence &s,
                    const unsigned char *records, uint64_t count) {
    const size_t length = record.record_length();
    const uint64_t chunk = record.chunk_size;
    std::vector<unsigned char> run;
    while (count > 0) {
        if (s.waiting + count < chunk) {
            // The chunk stays short of full: the records wait.
            const uint64_t at = s.waiting_at + s.waiting * length;
            const int e = write_at(fd, records, static_cast<size_t>(count) * length, at);
            if (e != 0) return e;
            s.waiting += count;
            return 0;
        }
        const uint64_t take = chunk - s.waiting;
        int e = 0;
        if (s.waiting == 0) {
            e = write_chunk(fd, record, s, records, take);
        } else {
            e = gather_waiting(fd, s, length, records, take, run);
            if (e == 0) e = write_chunk(fd, record, s, run.data(), chunk);
        }
        if (e != 0) return e;
        records += take * length;
        count -= take;
    }
    return 0;
}

int finish_sequence(int fd, const laz::LaszipRecord &record, const LazSequence &sequence,
                    uint64_t *end) {
    LazSequence s = sequence;
    if (s.waiting > 0) {
        std::vector<unsigned char> run;
        int e = gather_waiting(fd, s, record.record_length(), nullptr, 0, run);
        if (e == 0) e = write_chunk(fd, record, s, run.data(), s.waiting);
        if (e != 0) return e;
    }
    const std::vector<uint8_t> table = laz::chunk_table_bytes(record, s.chunks);
    if (const int e = write_at(fd, table.data(), table.size(), s.waiting_at); e != 0) return e;
    unsigned char pointer[8];
    const uint64_t table_at = s.waiting_at;
    memcpy(pointer, &table_at, sizeof pointer);
    if (const int e = write_at(fd, pointer, sizeof pointer, s.table_pointer); e != 0) return e;
    *end = s.waiting_at + table.size();
    if (ftruncate(fd, static_cast<off_t>(*end)) != 0) return errno;
    return 0;
}
