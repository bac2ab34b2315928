// The live progress line of the distribution, on standard error when it is a
// terminal: records done of the current input and of the whole survey, each as
// a bar and a percentage, the rate and the time left.
//
// The line is redrawn at most four times a second, so the calls made for every
// block of records cost an addition and a look at the clock. Before any
// further line of the report goes to standard output the line is erased, so
// that the screen reads as the report plus one live line. When standard error
// is not a terminal nothing at all is written to it.
#include "base/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr unsigned kDefaultColumns = 80;

struct ProgressState {
    bool enabled = false;   // counted: a line is drawn, or a count file written
    bool terminal = false;  // standard error is a terminal: the line is drawn
    int count_fd = -1;      // the count file (progress_to_file), or -1
    Clock::time_point start;
    std::atomic<int64_t> next_draw{0};  // Clock ticks since `start`
    std::atomic<uint64_t> survey_done{0};
    std::atomic<uint64_t> input_done{0};
    uint64_t survey_total = 0;
    uint64_t input_total = 0;
    std::mutex screen;  // drawing and erasing
    size_t shown = 0;   // columns of the line on the screen; 0 when none
};

ProgressState progress;

unsigned percent(uint64_t done, uint64_t total) {
    if (total == 0 || done >= total) return 100;
    return static_cast<unsigned>(done * 100 / total);
}

std::string bar(uint64_t done, uint64_t total, size_t inner) {
    const size_t full =
        total == 0 || done >= total
            ? inner
            : static_cast<size_t>(static_cast<double>(inner) * static_cast<double>(done) /
                                  static_cast<double>(total));
    std::string text = "[";
    text.append(full, '#').append(inner - full, '-') += ']';
    return text;
}

// A count in five columns, three digits and a unit prefix from a thousand on:
// "  999", "1.23k", "45.6M", " 789G", so that the line keeps its layout from
// one redraw to the next.
std::string compact(double n) {
    char text[48];
    if (n < 999.5) {
        snprintf(text, sizeof text, "%5.0f", n);
        return text;
    }
    static const char units[] = "kMGT";
    int u = 0;
    n /= 1000;
    while (n >= 999.5 && u < 3) {
        n /= 1000;
        ++u;
    }
    snprintf(text, sizeof text, "%4.*f%c", n < 9.995 ? 2 : n < 99.95 ? 1 : 0, n, units[u]);
    return text;
}

// Minutes and seconds in five columns, or hours, minutes and seconds.
std::string duration(double seconds) {
    const double limit = 1e9;  // beyond any run; keeps the conversion defined
    const auto s = static_cast<unsigned long long>((seconds < limit ? seconds : limit) + 0.5);
    char text[64];
    if (s >= 6000)
        snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%2llu:%02llu", s / 60, s % 60);
    return text;
}

unsigned terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

void write_all(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (put <= 0) return;  // a terminal that cannot be written to shows no progress
        done += static_cast<size_t>(put);
    }
}

// The count of the survey's records done, in place in the count file.
void write_count() {
    char text[32];
    const int n = snprintf(text, sizeof text, "%20" PRIu64 "\n", progress.survey_done.load());
    if (pwrite(progress.count_fd, text, static_cast<size_t>(n), 0) != n) {
        close(progress.count_fd);
        progress.count_fd = -1;
    }
}

void draw(Clock::time_point now) {
    std::unique_lock<std::mutex> lock(progress.screen, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is drawing
    if (progress.count_fd >= 0) write_count();
    if (!progress.terminal) return;
    const ProgressFigures figures{progress.input_done.load(), progress.input_total,
                                  progress.survey_done.load(), progress.survey_total,
                                  std::chrono::duration<double>(now - progress.start).count()};
    const std::string line = progress_line(figures, terminal_columns());
    fflush(stdout);  // what the report printed so far comes before the line
    std::string text = "\r";
    text += line;
    if (line.size() < progress.shown) text.append(progress.shown - line.size(), ' ');
    write_all(text);
    progress.shown = line.size();
}

}  // namespace

std::string progress_line(const ProgressFigures &f, unsigned columns) {
    const size_t width = columns > 1 ? columns - 1 : 0;  // the last column would wrap
    const double rate = f.seconds > 0 ? static_cast<double>(f.survey_done) / f.seconds : 0;
    const uint64_t remaining = f.survey_total > f.survey_done ? f.survey_total - f.survey_done : 0;
    const std::string left = remaining == 0 ? duration(0)
                             : rate > 0     ? duration(static_cast<double>(remaining) / rate)
                                            : "--:--";
    char input_head[32];
    char survey_head[32];
    snprintf(input_head, sizeof input_head, "input %3u%% ", percent(f.input_done, f.input_total));
    snprintf(survey_head, sizeof survey_head, " survey %3u%% ",
             percent(f.survey_done, f.survey_total));
    std::string tail = " ";
    tail.append(compact(static_cast<double>(f.survey_done)))
        .append("/")
        .append(compact(static_cast<double>(f.survey_total)))
        .append(" ")
        .append(compact(rate))
        .append("/s ")
        .append(left)
        .append(" left");

    // The two bars share what the text leaves, each at least 5 wide inside.
    const size_t text = strlen(input_head) + strlen(survey_head) + tail.size() + 4;
    std::string line = input_head;
    if (width >= text + 10) {
        const size_t inner = (width - text) / 2;
        line.append(bar(f.input_done, f.input_total, inner))
            .append(survey_head)
            .append(bar(f.survey_done, f.survey_total, inner));
    } else {
        line.append(survey_head + 1);
    }
    line += tail;
    if (line.size() > width) line.resize(width);
    return line;
}

void progress_to_file(const std::string &path) {
    std::lock_guard<std::mutex> lock(progress.screen);
    if (progress.count_fd >= 0) close(progress.count_fd);
    progress.count_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

void progress_count_now() {
    std::lock_guard<std::mutex> lock(progress.screen);
    if (progress.count_fd >= 0) write_count();
}

uint64_t progress_of_file(const std::string &path) {
    char text[32] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (got <= 0) return 0;
    return strtoull(text, nullptr, 10);
}

void progress_begin(uint64_t survey_records) {
    progress.terminal = isatty(STDERR_FILENO) == 1;
    progress.enabled = progress.terminal || progress.count_fd >= 0;
    progress.start = Clock::now();
    progress.next_draw = 0;
    progress.survey_done = 0;
    progress.input_done = 0;
    progress.survey_total = survey_records;
    progress.input_total = 0;
}

void progress_input(uint64_t input_records) {
    if (!progress.enabled) return;
    progress.input_done = 0;
    progress.input_total = input_records;
}

void progress_advance(uint64_t records) {
    if (!progress.enabled) return;
    progress.input_done += records;
    progress.survey_done += records;
    const Clock::time_point now = Clock::now();
    const int64_t ticks = (now - progress.start).count();
    int64_t due = progress.next_draw.load();
    if (ticks < due) return;
    const int64_t next =
        ticks + std::chrono::duration_cast<Clock::duration>(kRedrawInterval).count();
    if (progress.next_draw.compare_exchange_strong(due, next)) draw(now);
}

void progress_erase() {
    if (!progress.terminal) return;
    std::lock_guard<std::mutex> lock(progress.screen);
    if (progress.shown == 0) return;
    fflush(stdout);
    std::string blank = "\r";
    blank.append(progress.shown, ' ') += '\r';
    write_all(blank);
    progress.shown = 0;
}
