#pragma once
// Helpers shared by the scheduler, bridge and module tests.
#include <unistd.h>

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
// Returns the child's exit status (0 when the test passed).
inline int rerun_with(const std::string& assignment, const std::string& test_name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    std::string command = assignment + " '" + self + "' --gtest_filter=" + test_name + " > /dev/null 2>&1";
    return std::system(command.c_str());
}
