// Installing a 64 MiB .snesmod archive with corvane-mod, as a player would:
// wall time and the installing process's peak resident memory, also as a
// ratio to the archive's size. The target is under 3 s and under 3x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Appends the low 16 bits of v least significant byte first, the byte order the ZIP headers below
// use; higher bits are dropped.
void put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
// Writes v as four little-endian bytes by emitting its low half and then its high half through
// put16.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Music-like entries (a tone with noise, 16-bit stereo), deflated, until the
// archive reaches 64 MiB.
std::string make_archive() {
    // Each music entry is 4 MiB uncompressed; the archive stops growing once local data plus the
    // pending central directory reach 64 MiB.
    constexpr size_t kTarget = 64u << 20, kEntry = 4u << 20;
    std::string out, directory;
    uint32_t seed = 1;
    const std::string manifest =
        "format_version = 1\nid = \"bench.music\"\nversion = \"1.0\"\nname = \"Bench\"\n[[target]]\n"
        "game_id = \"g\"\nrom_sha256 = \"" + std::string(64, '0') + "\"\n[[feature]]\nid = \"main\"\nname = \"M\"\n";
    // The size test runs before each entry, so the archive ends up to one compressed entry plus
    // the end record past the 64 MiB target. Entry 0 is always the manifest.
    for (int index = 0; out.size() + directory.size() < kTarget; index++) {
        std::string data;
        const std::string name = index == 0 ? "manifest.toml" : "music/track-" + std::to_string(index) + ".pcm";
        if (index == 0) {
            data = manifest;
        } else {
            data.resize(kEntry);
            // Fills two bytes per step as a little-endian 16-bit sample; kEntry is even, so every
            // byte is written.
            for (size_t i = 0; i + 1 < kEntry; i += 2) {
                seed = seed * 1103515245 + 12345;
                // seed >> 20 lies in 0..4095, so subtracting 2048 gives noise in -2048..2047 on
                // top of an 8000-amplitude sine whose frequency grows with the entry index. Each
                // track therefore differs, and the sum stays within ±10048, inside int16 range.
                const int sample = int(8000 * std::sin(double(i) * 0.002 * index)) + int(seed >> 20) - 2048;
                data[i] = char(sample & 0xFF);
                data[i + 1] = char(sample >> 8 & 0xFF);
            }
        }
        // compressBound sizes the buffer for zlib-wrapped output, which is larger than the raw
        // stream below, so a single Z_FINISH call has room for the whole entry.
        uLongf packed_size = compressBound(uLong(data.size()));
        std::string packed(packed_size, '\0');
        z_stream z = {};
        // Negative window bits make zlib emit raw deflate data with no zlib header or trailer,
        // which is what ZIP compression method 8 stores.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(data.data());
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        // Taken before the local header is appended, so the central record points at the start of
        // this entry's local header.
        const uint32_t offset = uint32_t(out.size());
        // The same fields go into the local header and into the central directory record; only the
        // central one gets the extra version field and the trailing attribute and offset fields.
        for (std::string* record : {&out, &directory}) {
            const bool central = record == &directory;
            put32(*record, central ? 0x02014B50 : 0x04034B50);
            if (central) put16(*record, 20);
            put16(*record, 20);
            put16(*record, 0);
            put16(*record, 8);
            put32(*record, 0);
            put32(*record, crc);
            put32(*record, uint32_t(packed.size()));
            put32(*record, uint32_t(data.size()));
            put16(*record, uint32_t(name.size()));
            put16(*record, 0);
            if (central) {
                put16(*record, 0);
                put16(*record, 0);
                put16(*record, 0);
                // The external attributes hold a Unix regular-file mode of 0644 in their high 16
                // bits.
                put32(*record, 0100644u << 16);
                put32(*record, offset);
            }
            *record += name;
        }
        out += packed;
    }
    // All offsets and sizes stay below 4 GiB, so the plain 32-bit ZIP fields suffice.
    const uint32_t directory_offset = uint32_t(out.size());
    out += directory;
    int count = 0;
    // Counts the central records by their signature, giving the entry total the end record needs.
    for (size_t at = directory.find("PK\x01\x02"); at != std::string::npos; at = directory.find("PK\x01\x02", at + 4))
        count++;
    // End-of-central-directory record: disk numbers 0, the entry count twice (this disk and
    // total), the directory's size and offset, and an empty comment.
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(count));
    put16(out, uint32_t(count));
    put32(out, uint32_t(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

void BM_InstallArchive(benchmark::State& state) {
    namespace fs = std::filesystem;
    // The process id in the name keeps concurrent runs from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("corvane-bench-mod-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string archive = (dir / "bench.snesmod").string();
    // The archive is built and written once, outside the timed loop; the block frees the 64 MiB
    // string before any install runs.
    size_t archive_size = 0;
    {
        const std::string bytes = make_archive();
        archive_size = bytes.size();
        FILE* file = std::fopen(archive.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    const std::string tool = CORVANE_BUILD_DIR "/corvane-mod";
    double peak_mib = 0, cpu_seconds = 0;
    for (auto _ : state) {
        const std::string root = (dir / "mods").string();
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        // In the child, stdout goes to /dev/null. If execl fails, exit status 127 makes the parent
        // report the iteration as failed.
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(tool.c_str(), tool.c_str(), "--root", root.c_str(), "install", archive.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        // wait4 reaps this child and returns its resource usage, which includes its peak resident
        // set.
        wait4(child, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("corvane-mod install failed");
        // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. The peak is kept over all
        // iterations.
        peak_mib = std::max(peak_mib, double(usage.ru_maxrss) / 1024.0);
        // The machine may be shared: the child's own CPU time shows the work apart from waiting.
        cpu_seconds = std::max(cpu_seconds, double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        // Deleting the installed tree makes every iteration install into an empty root.
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = double(archive_size) / (1 << 20);
    state.counters["peak_rss_MiB"] = peak_mib;
    state.counters["child_cpu_s"] = cpu_seconds;
    // Converts the peak back to bytes and divides it by the archive size; for example, a 150 MiB
    // peak against a 64 MiB archive gives about 2.34.
    state.counters["peak_per_archive"] = peak_mib * (1 << 20) / double(archive_size);
    fs::remove_all(dir);
}
// Manual time makes the reported time the fork-to-reap span set by SetIterationTime, and each of
// the three iterations runs a full install.
BENCHMARK(BM_InstallArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
