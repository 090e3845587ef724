// The worker that takes the files in turn: one that dies, with the next files
// already sent to it, ends the work on its own file alone.
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DeathCase {
    std::string name;
    std::string option;
    std::string listed_or_found; // what each good file gives on standard output, %s its name
};

void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.name; }

class WorkerDeath : public testing::TestWithParam<DeathCase> {};

// Reading a process's memory at offset 0 fails: the scanner's read error is
// fatal and ends the worker in the middle of the files.
TEST_P(WorkerDeath, OnlyThatFileFails) {
    const DeathCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {c.option};
    std::string expected_out, expected_err;
    for (int i = 0; i < 12; ++i) {
        std::string file = dir.write("f" + std::to_string(i), "[7]\n");
        if (i % 4 == 1) {
            file = "/proc/self/mem";
            expected_err += "fnrenum: " + file + ": input in scanner failed\n";
        } else {
            std::string line = c.listed_or_found;
            line.replace(line.find("%s"), 2, file);
            expected_out += line;
        }
        args.push_back(file);
    }
    Outcome r = run(args);
    EXPECT_EQ(expected_out, r.out);
    EXPECT_EQ(expected_err, r.err);
    EXPECT_EQ(2, r.status);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, WorkerDeath,
    testing::Values(DeathCase{"check", "-c", "%s:1: [7] is used but never defined\n"},
                    DeathCase{"list", "-l", "%s\n"}),
    [](const testing::TestParamInfo<DeathCase> &info) { return info.param.name; });

} // namespace
