// The messages that both programs print, made from their printf formats.
#include "run/messages.h"

#include <cstdarg>
#include <cstdio>

// Turns printf formats into strings: each tile message passes its format and file name to
// format_message, which gathers the arguments for format_text to measure and then print.
std::string format_text(const char *format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the printing pass needs a copy taken before it.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0u, '\0');
    // The extra byte is for the terminating null; without it the last character would be cut off.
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
