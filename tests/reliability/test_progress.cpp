// The live progress line: its text for a terminal of a given width, and the
// runs that show it on a pseudo-terminal and write nothing to standard error
// that is not one.
#include <gtest/gtest.h>

#include "Kavelin.h"
#include "kavelin_run.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// ---- The text of the line -------------------------------------------------------

// The bar that follows `label` in a line: its cells, and the filled ones.
struct Bar {
    size_t cells = 0;
    size_t filled = 0;
};
Bar bar_after(const std::string &line, const std::string &label) {
    Bar b;
    const size_t at = line.find(label);
    if (at == std::string::npos) return b;
    const size_t open = line.find('[', at);
    const size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return b;
    const std::string inside = line.substr(open + 1, close - open - 1);
    b.cells = inside.size();
    b.filled = inside.find_first_not_of('#') == std::string::npos ? inside.size()
                                                                  : inside.find_first_not_of('#');
    EXPECT_EQ(inside.find_first_not_of('-', b.filled), std::string::npos) << line;
    return b;
}

TEST(ProgressLine, ShowsBothShares) {
    struct Case {
        ProgressFigures f;
        const char *input;   // the input's share as printed
        const char *survey;  // the survey's
        const char *rate;
        const char *left;
    };
    const Case cases[] = {
        // 30 of 40 records in 3 s: 10 a second, 1 s for the 10 left.
        {{50, 200, 30, 40, 3.0}, "input  25% [", "survey  75% [", "    10/s", " 0:01 left"},
        // 6e9 of 12884901885 in 100 s: 60 million a second, 114.7 s left.
        {{1, 3, 6000000000ull, 12884901885ull, 100.0},
         "input  33% [",
         "survey  46% [",
         "60.0M/s",
         " 1:55 left"},
        // 1000 of 7201000 at 1000 a second: two hours left.
        {{1000, 1000, 1000, 7201000, 1.0},
         "input 100% [",
         "survey   0% [",
         "1.00k/s",
         " 2:00:00 left"},
        // Nothing done yet, no time passed: no rate, no time left.
        {{0, 10, 0, 10, 0.0}, "input   0% [", "survey   0% [", "    0/s", " --:-- left"},
        // Inputs that declare no record are done.
        {{0, 0, 0, 0, 0.5}, "input 100% [", "survey 100% [", "    0/s", " 0:00 left"},
    };
    for (const Case &c : cases) {
        const std::string line = progress_line(c.f, 120);
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(c.input), std::string::npos);
        EXPECT_NE(line.find(c.survey), std::string::npos);
        EXPECT_NE(line.find(c.rate), std::string::npos);
        EXPECT_NE(line.find(c.left), std::string::npos);
        EXPECT_EQ(line.substr(line.size() - strlen(c.left)), c.left);
        // Each bar is filled in proportion, rounded down.
        const Bar input = bar_after(line, "input");
        const Bar survey = bar_after(line, "survey");
        ASSERT_GE(input.cells, 5u);
        EXPECT_EQ(survey.cells, input.cells);
        auto share = [](uint64_t done, uint64_t total, size_t cells) {
            return total == 0 ? cells
                              : static_cast<size_t>(static_cast<double>(cells) *
                                                    static_cast<double>(done) /
                                                    static_cast<double>(total));
        };
        EXPECT_EQ(input.filled, share(c.f.input_done, c.f.input_total, input.cells));
        EXPECT_EQ(survey.filled, share(c.f.survey_done, c.f.survey_total, survey.cells));
    }
}

// The line never reaches the terminal's last column, where it would wrap and
// could then not be erased; the bars give way first.
TEST(ProgressLine, FitsTheTerminal) {
    const ProgressFigures f{123456, 3000000, 7654321, 12884901885ull, 4321.5};
    size_t previous = 0;
    for (unsigned columns : {0u, 1u, 2u, 10u, 40u, 60u, 79u, 80u, 81u, 100u, 200u, 1000u}) {
        const std::string line = progress_line(f, columns);
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), columns > 0 ? columns - 1u : 0u) << columns << " columns";
        EXPECT_GE(line.size(), previous);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        previous = line.size();
    }
    EXPECT_EQ(bar_after(progress_line(f, 60), "input").cells, 0u);
    EXPECT_EQ(progress_line(f, 60).substr(0, 23), "input   4% survey   0% ");
    EXPECT_GE(bar_after(progress_line(f, 80), "input").cells, 5u);
    EXPECT_GE(bar_after(progress_line(f, 200), "input").cells, 30u);
}

// ---- Runs on a terminal ------------------------------------------------------------

// What a terminal received: each drawing of the line (a carriage return, the
// line, blanks over a longer line before it), then the erasing. Returns the
// lines drawn; a failure when anything else reached the terminal.
std::vector<std::string> drawn_lines(const std::string &terminal, unsigned columns) {
    std::vector<std::string> lines;
    EXPECT_EQ(terminal.find('\n'), std::string::npos) << "the line never scrolls the screen";
    size_t at = 0;
    size_t shown = 0;
    while (at < terminal.size()) {
        EXPECT_EQ(terminal[at], '\r');
        const size_t end = terminal.find('\r', at + 1);
        const std::string piece =
            terminal.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        EXPECT_LE(piece.size(), columns - 1u) << piece;
        if (piece.find_first_not_of(' ') == std::string::npos) {
            // An erasing: blanks over the whole line, then back to its start.
            EXPECT_EQ(piece.size(), shown);
            EXPECT_EQ(end, at + 1 + piece.size()) << "the erasing ends with a carriage return";
            shown = 0;
            at = end + 1;
        } else {
            EXPECT_GE(piece.size(), shown) << "a new line covers the one before";
            shown = piece.size();
            lines.push_back(piece.substr(0, piece.find_last_not_of(' ') + 1));
            at = end == std::string::npos ? terminal.size() : end;
        }
    }
    EXPECT_EQ(shown, 0u) << "the line is erased at the end";
    return lines;
}

// The pair survey (tiling_support.h): a.las then b.las, one tile each.
void write_pair(Survey &s) {
    LasFile a;
    LasFile b;
    add_pair_records(a, b);
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
}

TEST(ProgressOnTerminal, ShowsTheLineAndLeavesStandardOutputAlone) {
    const std::vector<std::string> args = {"list.txt", "t_", "100", "-b", "5", "-s"};
    Survey plain;
    write_pair(plain);
    const RunResult reference = plain.run(args);
    ASSERT_EQ(reference.status, 0) << reference.out;

    for (const unsigned columns : {80u, 132u, 30u}) {
        SCOPED_TRACE(columns);
        Survey s;
        write_pair(s);
        const ChildRun r =
            run_kavelin_streams(args, s.dir.path(), ErrorStream::Terminal, {}, columns);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(mask_elapsed(r.out), mask_elapsed(reference.out));
        const std::vector<std::string> lines = drawn_lines(r.err, columns);
        // The first block of the run is drawn at once: all of a.las, half the
        // survey. Later drawings wait for their turn, a quarter second on.
        ASSERT_FALSE(lines.empty()) << r.err;
        const std::string input = columns > 60 ? "input 100% [" : "input 100% survey  50% ";
        EXPECT_EQ(lines[0].substr(0, input.size()), input) << lines[0];
        EXPECT_NE(lines[0].find("survey  50%"), std::string::npos) << lines[0];
        if (columns > 60) {
            EXPECT_NE(lines[0].find("    2/    4 "), std::string::npos) << lines[0];
        }
        EXPECT_EQ(list_files(s.dir.path()).size(), reference.files.size());
    }
}

TEST(ProgressOnTerminal, ErasedBeforeAFailureMessage) {
    // a.las declares five records and holds two: the run fails after the
    // first block, which is drawn at once and must be gone before the message.
    Survey s;
    LasFile a;
    a.add(0, 0, 1);
    a.add(90, 50, 2);
    a.claimed_points = 5;
    s.add("a.las", a);
    s.write_list();
    const ChildRun r =
        run_kavelin_streams({"list.txt", "t_", "100"}, s.dir.path(), ErrorStream::Terminal);
    EXPECT_EQ(r.status, 255) << r.out;
    const std::string message =
        "\nFile a.las ends after 2 of the 5 point records its header declares\n";
    ASSERT_GE(r.out.size(), message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
    const std::vector<std::string> lines = drawn_lines(r.err, 80);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].substr(0, 12), "input  40% [") << lines[0];
}

TEST(ProgressOffTerminal, NothingOnStandardError) {
    const std::vector<std::vector<std::string>> runs = {
        {"list.txt", "t_", "100", "-b", "5", "-s"},
        {"list.txt", "t_", "100", "-r", "0.1234"},  // a refusal
        {},                                         // the usage text
    };
    for (const auto &args : runs) {
        Survey s;
        write_pair(s);
        const ChildRun r = run_kavelin_streams(args, s.dir.path(), ErrorStream::File);
        EXPECT_EQ(r.status, args.size() == 6 ? 0 : 255) << r.out;
        EXPECT_EQ(r.err, "") << (args.empty() ? "no arguments" : args.back());
    }
}

}  // namespace
