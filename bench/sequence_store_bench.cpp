// Building the sequence store against reading the same FASTA files: 200,000 reads of 150 bp and
// one 20 Mbp reference (about 53 MB of FASTA), written once to a temporary directory.
//   BM_ReadBytes   read(2) of both files into a buffer (what `cat` does)
//   BM_ReadFasta   the program's own FASTA reading: every record parsed and normalised, then
//                  dropped
//   BM_ReadFastaFacts  the same plus what the store computes once per sequence (its SHA-256 and
//                  symbol set): the least a build can cost, before any write
//   BM_WriteBytes  as many bytes as a build writes to its files, written bare to a fresh file
//   BM_StoreBuild  the store a verify run builds: both files ingested (the input read on a
//                  second thread when the process may use two processors)
//   BM_StoreBuildOneThread  the same, read and written on one thread
//   BM_StoreBorrow every read looked up once, borrowed, after the build (not timed)
// bytes_per_second counts the FASTA bytes, so the rows compare directly. CPU time is the whole
// process's, so that a build spreading its work over threads is not flattered.
// RUX_STORE_BENCH_READS and RUX_STORE_BENCH_REFERENCE, both set, name other files to use instead
// (reads named "read0", "read1", ... for BM_StoreBorrow, as bench/genome_reads.py writes them).
#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"
#include "rux_dp/sequence_store/sequence_store.hpp"
#include "rux_dp/sequence_store/symbol_scan.hpp"
#include "rux_dp/sequence_store/temporary_directory.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace rux_dp;

constexpr std::uint64_t read_count = 200'000;
constexpr std::size_t read_length = 150;
constexpr std::size_t reference_length = 20'000'000;
constexpr std::size_t line_width = 80;

struct Inputs {
    TemporaryDirectory directory;
    std::filesystem::path reads;
    std::filesystem::path reference;
    std::int64_t bytes = 0;
};

void write_record(std::ofstream& out, const std::string& id, const std::string& sequence) {
    out << '>' << id << '\n';
    for (std::size_t k = 0; k < sequence.size(); k += line_width)
        out << sequence.substr(k, line_width) << '\n';
}

const Inputs& inputs() {
    static const Inputs made = [] {
        auto directory =
            TemporaryDirectory::create(std::filesystem::temp_directory_path(), "rux-store-bench-");
        if (!directory)
            std::abort();
        Inputs in{.directory = std::move(*directory), .reads = {}, .reference = {}, .bytes = 0};
        const char* given_reads = std::getenv("RUX_STORE_BENCH_READS");
        const char* given_reference = std::getenv("RUX_STORE_BENCH_REFERENCE");
        if (given_reads != nullptr && given_reference != nullptr) {
            in.reads = given_reads;
            in.reference = given_reference;
            in.bytes = static_cast<std::int64_t>(std::filesystem::file_size(in.reads)
                                                 + std::filesystem::file_size(in.reference));
            return in;
        }
        in.reads = in.directory.path() / "reads.fa";
        in.reference = in.directory.path() / "reference.fa";
        std::mt19937_64 rng(22);
        std::string reference(reference_length, 'A');
        for (char& c : reference)
            c = "ACGT"[rng() & 3];
        {
            std::ofstream out(in.reference, std::ios::binary);
            write_record(out, "chr1", reference);
        }
        {
            std::ofstream out(in.reads, std::ios::binary);
            for (std::uint64_t k = 0; k < read_count; ++k) {
                const std::size_t start = rng() % (reference_length - read_length);
                write_record(out, "read" + std::to_string(k), reference.substr(start, read_length));
            }
        }
        in.bytes = static_cast<std::int64_t>(std::filesystem::file_size(in.reads)
                                             + std::filesystem::file_size(in.reference));
        return in;
    }();
    return made;
}

std::uint64_t read_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return total;
}

std::uint64_t read_fasta(const std::filesystem::path& path, const char* name, bool facts) {
    auto source = open_sequence_source(std::nullopt, path.string(), name);
    if (!source)
        std::abort();
    std::uint64_t bases = 0;
    // With the facts, sequences are hashed two at a time, as the store does.
    std::string previous;
    bool pending = false;
    for (;;) {
        auto item = source->next();
        if (!item || !*item)
            break;
        std::string& sequence = (*item)->sequence;
        bases += sequence.size();
        if (facts) {
            bases += scan_symbols(sequence).words[1];
            if (pending)
                bases += sha256_pair(previous, sequence)[1][0];
            else
                previous.swap(sequence);
            pending = !pending;
        }
    }
    if (pending)
        bases += sha256(previous)[0];
    return bases;
}

// Reading as the store reads: a long record's sequence in pieces, never whole in one string.
std::uint64_t read_fasta_in_pieces(const std::filesystem::path& path, const char* name) {
    auto source = open_sequence_source(std::nullopt, path.string(), name);
    if (!source)
        std::abort();
    std::uint64_t bases = 0;
    SequenceRecord record;
    std::string piece;
    for (;;) {
        const SequenceStatus status = source->read_into(record, RecordFeed::piece_bytes);
        if (!status || !*status)
            break;
        bases += record.sequence.size();
        for (bool more = source->record_continues(); more;) {
            const SequenceStatus next = source->read_piece(piece, RecordFeed::piece_bytes);
            if (!next)
                std::abort();
            more = *next;
            bases += piece.size();
        }
    }
    return bases;
}

SequenceStore build_store(ReadingThread reading = ReadingThread::automatic) {
    auto store = SequenceStore::create(std::nullopt);
    if (!store)
        std::abort();
    for (const auto& [side, path, name] :
         {std::tuple{SequenceSide::query, inputs().reads, "query"},
          std::tuple{SequenceSide::target, inputs().reference, "target"}}) {
        auto source = open_sequence_source(std::nullopt, path.string(), name);
        if (!source || !store->ingest(side, std::move(*source), reading))
            std::abort();
    }
    return std::move(*store);
}

void BM_ReadBytes(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_bytes(in.reads) + read_bytes(in.reference));
    state.SetBytesProcessed(state.iterations() * in.bytes);
}

void BM_ReadFasta(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_fasta(in.reads, "query", false)
                                 + read_fasta(in.reference, "target", false));
    state.SetBytesProcessed(state.iterations() * in.bytes);
}

void BM_ReadFastaInPieces(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_fasta_in_pieces(in.reads, "query")
                                 + read_fasta_in_pieces(in.reference, "target"));
    state.SetBytesProcessed(state.iterations() * in.bytes);
}

void BM_ReadFastaFacts(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_fasta(in.reads, "query", true)
                                 + read_fasta(in.reference, "target", true));
    state.SetBytesProcessed(state.iterations() * in.bytes);
}

// The calling thread's user and system CPU time, in ms.
struct ThreadTimes {
    double user = 0;
    double system = 0;
};

ThreadTimes thread_times() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3;
    };
    return {.user = ms(usage.ru_utime), .system = ms(usage.ru_stime)};
}

// `writer_cpu_ms` is the CPU time of the thread that writes the store; the rest of the process's
// CPU time is the reading thread's. On two free processors the build cannot take less wall time
// than the larger of the two, and takes about that when neither waits for the other long.
void BM_StoreBuild(benchmark::State& state) {
    const Inputs& in = inputs();
    ThreadTimes writer;
    for (auto _ : state) {
        const ThreadTimes start = thread_times();
        benchmark::DoNotOptimize(build_store());
        const ThreadTimes end = thread_times();
        writer.user += end.user - start.user;
        writer.system += end.system - start.system;
    }
    state.counters["writer_cpu_ms"] =
        benchmark::Counter(writer.user + writer.system, benchmark::Counter::kAvgIterations);
    state.counters["writer_sys_ms"] =
        benchmark::Counter(writer.system, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * in.bytes);
}

// What a build writes, written bare: `pwrite` of as many bytes, 1 MiB at a time, to a fresh
// unlinked file in the same temporary directory. The least the store's writes can cost.
void BM_WriteBytes(benchmark::State& state) {
    static const std::uint64_t stored = build_store().stored_bytes();
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "rux-write-XXXXXX";
    std::vector<char> buffer(std::size_t{1} << 20, 'A');
    for (auto _ : state) {
        std::string name = path.string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            std::abort();
        ::unlink(name.c_str());
        for (std::uint64_t at = 0; at < stored; at += buffer.size()) {
            const std::size_t size = std::min<std::uint64_t>(buffer.size(), stored - at);
            if (::pwrite(fd, buffer.data(), size, static_cast<off_t>(at))
                != static_cast<ssize_t>(size))
                std::abort();
        }
        ::close(fd);
    }
    state.counters["stored_mb"] = static_cast<double>(stored) * 1e-6;
    state.SetBytesProcessed(state.iterations() * inputs().bytes);
}

void BM_StoreBuildOneThread(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state)
        benchmark::DoNotOptimize(build_store(ReadingThread::off));
    state.SetBytesProcessed(state.iterations() * in.bytes);
}

void BM_StoreBorrow(benchmark::State& state) {
    const SequenceStore store = build_store();
    for (auto _ : state) {
        std::uint64_t bases = 0;
        for (std::uint64_t k = 0; k < read_count; ++k) {
            auto borrowed = store.borrow(SequenceSide::query, "read" + std::to_string(k));
            if (!borrowed || !*borrowed)
                std::abort();
            bases += (*borrowed)->size();
        }
        benchmark::DoNotOptimize(bases);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(read_count));
}

}  // namespace

BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReadFasta)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReadFastaInPieces)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ReadFastaFacts)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WriteBytes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_StoreBuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_StoreBuildOneThread)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_StoreBorrow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
