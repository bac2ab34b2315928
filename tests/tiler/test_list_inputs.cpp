// The list of inputs as plain data: what reading the list file gives, and
// phases that take the list without any list file (the check of the output
// names, the inputs that created a split run's tiles).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "kavelin_run.h"

using namespace fixture;

namespace {

std::vector<std::string> names_of(const SurveyInputs &list) {
    std::vector<std::string> names;
    for (const SurveyInput &input : list.inputs) names.push_back(input.name);
    return names;
}

SurveyInputs list_of(const std::vector<std::string> &names) {
    SurveyInputs list;
    for (const std::string &name : names) list.inputs.push_back({name, identity_of(name)});
    return list;
}

// ---- Reading the list file ---------------------------------------------------------

struct ListText {
    const char *label;
    std::string text;
    std::vector<std::string> names;
};

class ListFileNames : public ::testing::TestWithParam<ListText> {};

TEST_P(ListFileNames, AreTheListsWordsInOrder) {
    const ListText &c = GetParam();
    TempDir dir;
    write_text(dir / "list.txt", c.text);
    SurveyInputs list;
    const RunStatus read = read_list_file((dir / "list.txt").c_str(), &list);
    ASSERT_FALSE(read.failed()) << read.message();
    EXPECT_EQ(names_of(list), c.names);
    struct stat st;
    ASSERT_EQ(stat((dir / "list.txt").c_str(), &st), 0);
    EXPECT_TRUE(list.list.known && list.list.dev == st.st_dev && list.list.ino == st.st_ino)
        << "the list file's own identity is not kept";
    for (const SurveyInput &input : list.inputs)
        EXPECT_FALSE(input.identity.known) << "an input is known before the survey looked at it";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListFileNames,
    ::testing::Values(ListText{"one_per_line", "a.las\nb.las\n", {"a.las", "b.las"}},
                      ListText{"no_final_newline", "a.las\nb.las", {"a.las", "b.las"}},
                      ListText{"spaces_tabs_and_blank_lines",
                               "  a.las \t b.las\n\n\n\tc.las  \n",
                               {"a.las", "b.las", "c.las"}},
                      ListText{"carriage_returns", "a.las\r\nb.las\r\n", {"a.las", "b.las"}},
                      ListText{"the_same_name_twice", "a.las\na.las\n", {"a.las", "a.las"}},
                      ListText{"paths_and_odd_characters",
                               "../x/a b\\c.las\nd%s#\xc3\xa9.las\n",
                               {"../x/a", "b\\c.las", "d%s#\xc3\xa9.las"}}),
    [](const ::testing::TestParamInfo<ListText> &info) { return std::string(info.param.label); });

struct BadList {
    const char *label;
    std::function<void(const TempDir &)> make;  // makes dir/list.txt
    std::string message;                        // with LIST for the list's path
};

class ListFileRefused : public ::testing::TestWithParam<BadList> {};

TEST_P(ListFileRefused, WithTheMessageNamingIt) {
    const BadList &c = GetParam();
    TempDir dir;
    if (c.make) c.make(dir);
    const std::string path = dir / "list.txt";
    SurveyInputs list;
    const RunStatus read = read_list_file(path.c_str(), &list);
    std::string message = c.message;
    message.replace(message.find("LIST"), 4, path);
    EXPECT_TRUE(read.failed());
    EXPECT_EQ(read.message(), message);
}

std::string names(unsigned count) {
    std::string text;
    for (unsigned k = 0; k < count; ++k) {
        text += 'f';
        text += std::to_string(k);
        text += ".las\n";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListFileRefused,
    ::testing::Values(
        BadList{"missing", nullptr, "\nCannot open ASCII file LIST for reading\n"},
        BadList{"a_folder",
                [](const TempDir &d) { ASSERT_EQ(mkdir((d / "list.txt").c_str(), 0755), 0); },
                "\nCannot open ASCII file LIST for reading\n"},
        BadList{"empty", [](const TempDir &d) { write_text(d / "list.txt", ""); },
                "\nFile LIST is empty!\n\n"},
        BadList{"white_space_only", [](const TempDir &d) { write_text(d / "list.txt", " \n\t\n"); },
                "\nFile LIST is empty!\n\n"},
        BadList{"more_than_65535_names",
                [](const TempDir &d) { write_text(d / "list.txt", names(65536)); },
                "\nList file LIST names more than 65535 files; split the survey\n"}),
    [](const ::testing::TestParamInfo<BadList> &info) { return std::string(info.param.label); });

TEST(ListFile, Of65535NamesIsTaken) {
    TempDir dir;
    write_text(dir / "list.txt", names(65535));
    SurveyInputs list;
    const RunStatus read = read_list_file((dir / "list.txt").c_str(), &list);
    ASSERT_FALSE(read.failed()) << read.message();
    ASSERT_EQ(list.inputs.size(), 65535u);
    EXPECT_EQ(list.inputs.back().name, "f65534.las");
}

// ---- The output names against a list given as data --------------------------------

// One tile over (0, 0) to (10, 10).
const TileGrid kOneTile{1, 1, 0.0, 0.0, 10.0, 10.0};

RunStatus check_tiles(const SurveyInputs &list, const TempDir &dir) {
    const TileNames tiles = build_tile_names(&kOneTile, dir / "t_");
    return check_output_names(list, (dir / "list.txt").c_str(), &kOneTile, tiles, {});
}

std::string clash(const std::string &output, const std::string &input) {
    return "\nOutput file " + output + " is the input file " + input +
           "; choose another tile prefix\n";
}

TEST(OutputNames, TileThatIsAnInputUnderAnotherSpellingIsRefusedNamingBoth) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    write_text(dir / "a.las", "a");
    ASSERT_EQ(link((dir / "a.las").c_str(), (dir / "t_R1C1.las").c_str()), 0);
    const SurveyInputs list = list_of({dir / "sub/../a.las"});
    const RunStatus s = check_tiles(list, dir);
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.message(), clash(dir / "t_R1C1.las", dir / "sub/../a.las"));
}

TEST(OutputNames, InputReplacedSinceTheSurveyIsRecognisedAsItIsNow) {
    TempDir dir;
    write_text(dir / "a.las", "a");
    SurveyInputs list = list_of({dir / "a.las"});  // the identity of the file surveyed
    // The input is replaced by another file that a tile name links to.
    write_text(dir / "new.las", "new");
    ASSERT_EQ(rename((dir / "new.las").c_str(), (dir / "a.las").c_str()), 0);
    ASSERT_EQ(link((dir / "a.las").c_str(), (dir / "t_R1C1.las").c_str()), 0);
    const RunStatus s = check_tiles(list, dir);
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.message(), clash(dir / "t_R1C1.las", dir / "a.las"));
}

TEST(OutputNames, TileOfAnEarlierRunAndInputsThatAreGoneAreNoClash) {
    TempDir dir;
    write_text(dir / "a.las", "a");
    write_text(dir / "t_R1C1.las", "an earlier run's tile");
    const SurveyInputs list = list_of({dir / "a.las", dir / "gone.las"});
    const RunStatus s = check_tiles(list, dir);
    EXPECT_FALSE(s.failed()) << s.message();
}

// ---- The inputs that created a split run's tiles ---------------------------------------

TEST(ListInputs, FindTheInputsOfAStretchByTheirPlaceInTheWholeList) {
    const SurveyInputs stretch = list_of({"c.las", "d.las", "e.las"});  // places 3 to 5
    const ListInputs creators{3, &stretch};
    EXPECT_EQ(creators.at(2), nullptr);
    ASSERT_NE(creators.at(3), nullptr);
    EXPECT_EQ(*creators.at(3), "c.las");
    ASSERT_NE(creators.at(5), nullptr);
    EXPECT_EQ(*creators.at(5), "e.las");
    EXPECT_EQ(creators.at(6), nullptr);
    EXPECT_EQ(creators.at(0), nullptr);
    EXPECT_EQ(ListInputs{}.at(1), nullptr) << "a run without its list found an input";
}

}  // namespace
