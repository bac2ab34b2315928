// The messages that both programs print, made from their printf formats.
#include "base/messages.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats twice: the first pass only measures, the second writes into a string of exactly that
// size. `args` is used up on return, and its va_end stays with the caller.
std::string format_text(const char *format, va_list args) {
    va_list again;
    // The measuring pass consumes `args`, so the writing pass needs a copy taken before it.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0u, '\0');
    // The extra byte lets vsnprintf put its terminating null over the string's own; without it the
    // last character would be lost. An empty result or a formatting error (negative length) skips
    // this and gives empty text.
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

namespace {

__attribute__((format(printf, 1, 2))) std::string format_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    return text;
}

}  // namespace

std::string tile_open_message(const std::string &name) {
    return format_message("Failed to open file %s for reading\n", name.c_str());
}

std::string tile_write_message(const std::string &name) {
    return format_message("\nFailed to write tile file %s\n", name.c_str());
}

std::string tile_full_message(const std::string &name) {
    return format_message("\nTile file %s would hold more than 4294967295 point records\n",
                          name.c_str());
}

std::string index_write_message(const std::string &name, int error) {
    return index_write_message(name, error != 0 ? strerror(error) : nullptr);
}

std::string index_write_message(const std::string &name, const char *reason) {
    if (reason != nullptr)
        return format_message("\nFailed to write tile index file %s: %s\n", name.c_str(), reason);
    return format_message("\nFailed to write tile index file %s\n", name.c_str());
}

std::string tile_header_unread_message(const std::string &name) {
    return format_message("\nFailed to read the header of tile file %s\n", name.c_str());
}

std::string outdated_index_message(const std::string &name) {
    return format_message("\nCannot remove %s, which no longer describes the tile index\n",
                          name.c_str());
}

std::string ends_before_points_message(const std::string &name, uint32_t offset_to_data) {
    return format_message("\nFile %s ends before its point data at byte %u\n", name.c_str(),
                          offset_to_data);
}

const char kUnreadableFormat[] = "\nCannot open %s for reading\n";

std::string unreadable_message(const std::string &name) {
    return format_message(kUnreadableFormat, name.c_str());
}

std::string overview_full_message(const std::string &name) {
    return format_message("\nThe overview %s would hold more than 4294967295 records\n",
                          name.c_str());
}

std::string list_too_long_message(const std::string &list) {
    return format_message("\nList file %s names more than 65535 files; split the survey\n",
                          list.c_str());
}

std::string list_empty_message(const std::string &list) {
    return format_message("\nFile %s is empty!\n\n", list.c_str());
}

namespace {

// A signal by its name, as the messages of a stopped run give it.
std::string signal_text(int signal_number) {
    const char *name = signal_number == SIGINT    ? "SIGINT"
                       : signal_number == SIGTERM ? "SIGTERM"
                       : signal_number == SIGHUP  ? "SIGHUP"
                                                  : nullptr;
    return name != nullptr ? name : format_message("signal %d", signal_number);
}

}  // namespace

std::string stopped_message(int signal_number, const std::string &prefix, bool index_only) {
    return format_message(index_only
                              ? "\nStopped by %s: the tile index of prefix %s is incomplete\n"
                              : "\nStopped by %s: the tiles of prefix %s are incomplete\n",
                          signal_text(signal_number).c_str(), prefix.c_str());
}

std::string stopped_unchanged_message(int signal_number, const std::string &prefix) {
    return format_message(
        "\nStopped by %s before any task began: the tiles of prefix %s are as they were; this "
        "run has changed nothing\n",
        signal_text(signal_number).c_str(), prefix.c_str());
}

std::string extended_version_hint(const std::string &name, unsigned minor, unsigned format) {
    return format_message("Hint: -x takes %s, a LAS 1.%u file of point format %u\n", name.c_str(),
                          minor, format);
}

std::string extra_bytes_hint(const std::string &name, unsigned format, unsigned length) {
    return format_message(
        "Hint: -x takes %s, whose %u-byte records carry extra bytes after those of point "
        "format %u\n",
        name.c_str(), length, format);
}

std::string laz_hint(const std::string &name) {
    return format_message("Hint: -x reads LAZ files such as %s\n", name.c_str());
}

std::string proj_unloaded_note(const char *library, const char *reason) {
    return format_message(
        "Note: the projection library %s could not be loaded (%s): the tile index is written "
        "without .prj files, virtual point cloud and overview\n",
        library, reason);
}

std::string offset_shift_hint(const std::string &name) {
    return format_message(
        "Hint: -x takes %s, whose offsets lie whole scale steps from the survey's: its "
        "records are shifted by them\n",
        name.c_str());
}

std::string foreign_tiles_note(const std::string &prefix, size_t count, const std::string &first) {
    if (count == 1)
        return format_message(
            "Note: 1 file named as a tile of prefix %s was not written by this run, %s; it is "
            "left as it is\n",
            prefix.c_str(), first.c_str());
    return format_message(
        "Note: %zu files named as tiles of prefix %s were not written by this run, the first "
        "%s; they are left as they are\n",
        count, prefix.c_str(), first.c_str());
}

std::string prefix_in_use_message(const std::string &prefix, const std::string &folder,
                                  const std::string &owner) {
    return format_message(
        "\nThe tile prefix %s in the folder %s is in use by another run (%s); "
        "this run has changed nothing\n",
        prefix.c_str(), folder.c_str(), owner.c_str());
}
