#pragma once
// Helpers shared by the scheduler, bridge and module tests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs one test of this program again in a child process with an environment
// switch set, since the guest code reads its switches once per process.
// Returns the child's exit status (0 when the test passed); a name that
// selects no test fails too, as gtest itself exits 0 when nothing ran.
inline int rerun_with(const std::string& assignment, const std::string& test_name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    const std::string command = assignment + " '" + self + "' --gtest_filter=" + test_name + " 2>&1";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return -1;
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, child)) > 0) output.append(chunk, got);
    const int status = pclose(child);
    if (status != 0) return status;
    return output.find("[  PASSED  ] 1 test.") != std::string::npos ? 0 : 1;
}
