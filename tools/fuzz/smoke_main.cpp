// A short fuzzing run for the test suite, in builds without libFuzzer: every
// file of the seed corpus, then a fixed number of inputs mutated from it with
// a fixed seed (byte flips, insertions, deletions, splices), each handed to
// the target's LLVMFuzzerTestOneInput.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR MUTATIONS\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "empty corpus %s\n", argv[1]);
        return 1;
    }
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

    std::mt19937 random(12345);
    const long mutations = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < mutations; i++) {
        std::vector<uint8_t> input = corpus[random() % corpus.size()];
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; e++) {
            const size_t at = input.empty() ? 0 : random() % input.size();
            switch (random() % 5) {
            case 0: if (!input.empty()) input[at] ^= uint8_t(1u << (random() % 8)); break;
            case 1: if (!input.empty()) input[at] = uint8_t(random()); break;
            case 2: input.insert(input.begin() + long(at), uint8_t(random())); break;
            case 3: if (!input.empty()) input.erase(input.begin() + long(at)); break;
            default: {
                const auto& other = corpus[random() % corpus.size()];
                if (other.empty()) break;
                const size_t from = random() % other.size();
                const size_t length = std::min<size_t>(other.size() - from, 1 + random() % 64);
                input.insert(input.begin() + long(at), other.begin() + long(from), other.begin() + long(from + length));
            }
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), mutations);
    return 0;
}
