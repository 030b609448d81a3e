// A short fuzzing run for the test suite, in builds without libFuzzer: every
// file of the seed corpus, then up to MUTATIONS inputs mutated from it with a
// fixed seed (byte flips, boundary bytes, insertions, deletions, splices and,
// with --dict, the format's words), each handed to the target's
// LLVMFuzzerTestOneInput. --seconds bounds the mutation phase for targets
// whose inputs are slow under the sanitizers; the inputs run are always a
// prefix of the same sequence.
//
// The readers' own messages about bad input are silenced (--verbose keeps
// them); an input that crashes or trips a sanitizer is first written to
// "crash-smoke-<target>" in the working directory.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_SMOKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_SMOKE_ASAN 1
#endif
#endif
#ifdef CORVANE_SMOKE_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes* current_input = nullptr;
std::string crash_file;

void save_current_input() {
    if (!current_input) return;
    const int fd = open(crash_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (!current_input->empty() && write(fd, current_input->data(), current_input->size()) < 0) {
        // Nothing better to do while the process is dying.
    }
    close(fd);
}

[[maybe_unused]] void save_and_reraise(int signal_number) {
    save_current_input();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void run_one(const Bytes& input) {
    current_input = &input;
    // A copy of exactly the input's size, so that reads past its end are caught.
    Bytes copy(input);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
    current_input = nullptr;
}

// libFuzzer's dictionary format: one "quoted token" a line, with \\, \" and
// \xNN escapes; '#' starts a comment line, and a name= prefix is allowed.
std::vector<Bytes> read_dictionary(const char* path) {
    std::vector<Bytes> tokens;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read dictionary %s\n", path);
        std::exit(2);
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t open_quote = line.find('"');
        if (line.empty() || line[0] == '#' || open_quote == std::string::npos) continue;
        Bytes token;
        for (size_t i = open_quote + 1; i < line.size() && line[i] != '"'; i++) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                token.push_back(uint8_t(line[i]));
            } else if (line[i + 1] == 'x' && i + 3 < line.size() && std::isxdigit(uint8_t(line[i + 2])) &&
                       std::isxdigit(uint8_t(line[i + 3]))) {
                token.push_back(uint8_t(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
                i += 3;
            } else {
                token.push_back(uint8_t(line[++i]));
            }
        }
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    return tokens;
}

Bytes mutate(const std::vector<Bytes>& corpus, const std::vector<Bytes>& dictionary, std::mt19937& random) {
    static const uint8_t kBoundary[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '=', '[', ' ', '"'};
    Bytes input = corpus[random() % corpus.size()];
    const int edits = 1 + int(random() % 8);
    for (int e = 0; e < edits; e++) {
        const size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 7) {
        case 0: if (!input.empty()) input[at] ^= uint8_t(1u << (random() % 8)); break;
        case 1: if (!input.empty()) input[at] = uint8_t(random()); break;
        case 2: if (!input.empty()) input[at] = kBoundary[random() % sizeof kBoundary]; break;
        case 3: input.insert(input.begin() + long(at), uint8_t(random())); break;
        case 4:
            if (!input.empty()) {
                const size_t length = std::min<size_t>(input.size() - at, 1 + random() % 64);
                input.erase(input.begin() + long(at), input.begin() + long(at + length));
            }
            break;
        case 5:
            if (!dictionary.empty()) {
                const Bytes& token = dictionary[random() % dictionary.size()];
                input.insert(input.begin() + long(at), token.begin(), token.end());
                break;
            }
            [[fallthrough]];
        default: {
            const Bytes& other = corpus[random() % corpus.size()];
            if (other.empty()) break;
            const size_t from = random() % other.size();
            const size_t length = std::min<size_t>(other.size() - from, 1 + random() % 64);
            input.insert(input.begin() + long(at), other.begin() + long(from), other.begin() + long(from + length));
        }
        }
    }
    return input;
}

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR MUTATIONS [--dict FILE] [--seconds S] [--verbose]\n", program);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) usage(argv[0]);
    const char* dictionary_path = nullptr;
    double seconds = 0;
    bool verbose = false;
    for (int i = 3; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--dict" && i + 1 < argc) dictionary_path = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (arg == "--verbose") verbose = true;
        else usage(argv[0]);
    }

    std::vector<Bytes> corpus;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "empty corpus %s\n", argv[1]);
        return 1;
    }
    const std::vector<Bytes> dictionary = dictionary_path ? read_dictionary(dictionary_path) : std::vector<Bytes>();

    const std::string program = std::filesystem::path(argv[0]).filename().string();
    // Absolute: a target may be inside a scratch directory of its own when it crashes.
    crash_file = (std::filesystem::current_path() / ("crash-smoke-" + program)).string();
#ifdef CORVANE_SMOKE_ASAN
    __sanitizer_set_death_callback(save_current_input);
#else
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(signal_number, save_and_reraise);
#endif

    // The readers report every bad line they meet; only crashes matter here,
    // and the sanitizers keep reporting on the saved descriptor.
    const int report_fd = dup(STDERR_FILENO);
    FILE* report = report_fd >= 0 ? fdopen(report_fd, "w") : nullptr;
    if (!report) return 1;
    if (!verbose) {
        const int null_fd = open("/dev/null", O_WRONLY);
        std::fflush(stdout);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
#ifdef CORVANE_SMOKE_ASAN
        __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(report_fd)));
#endif
    }

    run_one(Bytes());
    for (const Bytes& input : corpus) run_one(input);

    std::mt19937 random(12345);
    const long mutations = std::strtol(argv[2], nullptr, 10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long ran = 0;
    for (; ran < mutations; ran++) {
        if (seconds > 0 && (ran & 63) == 0 && std::chrono::steady_clock::now() > deadline) break;
        run_one(mutate(corpus, dictionary, random));
    }
    std::fprintf(report, "%s: %zu corpus inputs and %ld mutations ran\n", program.c_str(), corpus.size(), ran);
    std::fclose(report);
    return 0;
}
