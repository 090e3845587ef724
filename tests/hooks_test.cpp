// The commit hooks that the repository offers: each hook's entry, read from
// the hooks file, run as a hook runner runs it, with the staged names after
// it. Names that look like options are files, and no hook writes.
#include "run_program.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string hooks_file = FNRENUM_SOURCE_DIR "/.pre-commit-hooks.yaml";

// The entry of each hook by its id; an entry that the test cannot read as
// plain words is left out, and the test then fails on the missing hook.
std::map<std::string, std::vector<std::string>> hook_entries() {
    std::map<std::string, std::vector<std::string>> entries;
    std::istringstream lines(read_file(hooks_file));
    std::string id;
    for (std::string line; std::getline(lines, line);) {
        const std::string id_key = "- id: ";
        const std::string entry_key = "  entry: ";
        if (line.rfind(id_key, 0) == 0) id = line.substr(id_key.size());
        if (line.rfind(entry_key, 0) != 0 || id.empty()) continue;
        std::string entry = line.substr(entry_key.size());
        if (entry.find_first_of("'\"\\#") != std::string::npos) continue;
        std::istringstream words(entry);
        std::vector<std::string> args;
        for (std::string word; words >> word;)
            args.push_back(word);
        entries[id] = args;
    }
    return entries;
}

const std::string changed = "See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n";
const std::string right = "See [1] and [2].\n@footnote:\n[1] First note\n[2] Second note\n";

// The staged files: names a runner may pass, each with its text.
const std::map<std::string, std::string> staged = {{"-i.txt", changed},
                                                   {"-notes.txt", "See [1].\n"},
                                                   {"--in-place", "[2] and [2]\n"},
                                                   {"-z", right},
                                                   {"--", "[5]\n"},
                                                   {"ch1.txt", changed}};

struct HookCase {
    std::string name;
    std::string hook;
    std::vector<std::string> files; // names from staged, in the order passed
    std::string out;
    int status;
};

void PrintTo(const HookCase &c, std::ostream *os) { *os << c.name; }

class Hooks : public testing::TestWithParam<HookCase> {};

TEST_P(Hooks, EntryReadsOptionLikeNamesAsFilesAndWritesNothing) {
    const HookCase &c = GetParam();
    auto entries = hook_entries();
    ASSERT_EQ(1u, entries.count(c.hook))
        << "no readable entry for " << c.hook << " in " << hooks_file;
    std::vector<std::string> args = entries[c.hook];
    ASSERT_FALSE(args.empty());
    ASSERT_EQ("fnrenum", args[0]) << "the entry runs the program by its name";
    args.erase(args.begin());
    TempDir dir;
    std::vector<std::string> names;
    for (const auto &[name, text] : staged) {
        dir.write(name, text);
        names.push_back(name);
    }
    args.insert(args.end(), c.files.begin(), c.files.end());
    Outcome r = run(args, "", -1, dir.path());
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(names, dir.entries()) << "no backup, no temporary file left";
    for (const auto &[name, text] : staged)
        EXPECT_EQ(text, read_file(dir.path() + "/" + name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Hooks, Hooks,
    testing::Values(
        HookCase{"check",
                 "fnrenum-check",
                 {"-i.txt", "-notes.txt", "--in-place", "-z", "--", "ch1.txt"},
                 "-notes.txt:1: [1] is used but never defined\n"
                 "--in-place:1: [2] is used but never defined\n"
                 "--:1: [5] is used but never defined\n",
                 1},
        HookCase{"check_of_clean_files", "fnrenum-check", {"-i.txt", "-z"}, "", 0},
        HookCase{"list",
                 "fnrenum-list",
                 {"-i.txt", "-notes.txt", "--in-place", "-z", "--", "ch1.txt"},
                 "-i.txt\n--in-place\n--\nch1.txt\n",
                 1},
        HookCase{"list_of_files_already_right", "fnrenum-list", {"-notes.txt", "-z"}, "", 0}),
    [](const testing::TestParamInfo<HookCase> &info) { return info.param.name; });

} // namespace
