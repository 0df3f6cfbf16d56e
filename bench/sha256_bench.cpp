// The two SHA-256 digests of a pair: OpenSSL one message after the other (`sha256`, the reference
// and the fallback) against both at once on the SHA instructions (`sha256_pair`).

#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/oracle/sha256_lanes.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Each byte is drawn from "ACGT" by a seeded mt19937_64, so a given size and seed always give the
// same string; seeds 1 and 2 give the query and target different contents.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>("ACGT"[rng() % 4]);
    return bytes;
}

// Both messages of an iteration are counted, so throughput is 2·size bytes per iteration; for
// example 1,000 iterations at 150 bytes report 300,000 bytes.
void set_bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * size));
}

void BM_sha256_openssl_one_after_other(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string query = random_bytes(size, 1);
    const std::string target = random_bytes(size, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rux_dp::sha256(query));
        benchmark::DoNotOptimize(rux_dp::sha256(target));
    }
    set_bytes(state, size);
}

void BM_sha256_pair(benchmark::State& state) {
    // When the SHA lanes are missing this case is skipped rather than timed, since the error text
    // says the pair would then be OpenSSL one after the other.
    if (!rux_dp::detail::sha256_lanes_available()) {
        state.SkipWithError("no SHA instructions: sha256_pair is OpenSSL one after the other");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string query = random_bytes(size, 1);
    const std::string target = random_bytes(size, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(rux_dp::sha256_pair(query, target));
    set_bytes(state, size);
}

// As the records hold them: 64 hexadecimal digits each.
void BM_sha256_hex_openssl_one_after_other(benchmark::State& state) {
    // The hex variants run only at 150 bytes and set no byte counter, so they report time per pair
    // only.
    const std::string query = random_bytes(150, 1);
    const std::string target = random_bytes(150, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rux_dp::sha256_hex(query));
        benchmark::DoNotOptimize(rux_dp::sha256_hex(target));
    }
}

void BM_sha256_hex_pair(benchmark::State& state) {
    const std::string query = random_bytes(150, 1);
    const std::string target = random_bytes(150, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(rux_dp::sha256_hex_pair(query, target));
}

}  // namespace

// Each size is a separate run: 150, 10,000 and 1 << 20 = 1,048,576 bytes per message.
BENCHMARK(BM_sha256_openssl_one_after_other)->Arg(150)->Arg(10'000)->Arg(1 << 20);
BENCHMARK(BM_sha256_pair)->Arg(150)->Arg(10'000)->Arg(1 << 20);
BENCHMARK(BM_sha256_hex_openssl_one_after_other);
BENCHMARK(BM_sha256_hex_pair);

BENCHMARK_MAIN();
