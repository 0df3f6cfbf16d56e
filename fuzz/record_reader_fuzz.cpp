// Alignment record inputs (JSON, JSON Lines, PAF, SAM): every input ends in records, error
// records or the end, resolved against a small store of sequences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "rux_dp/record_io/alignment_record_reader.hpp"
#include "rux_dp/sequence_store/sequence_store.hpp"

namespace {

// The store is built on the first call and shared by every later input; any setup failure aborts.
rux_dp::SequenceStore& store() {
    static rux_dp::SequenceStore built = [] {
        auto made = rux_dp::SequenceStore::create(std::nullopt);
        if (!made)
            std::abort();
        // Three named records per side, q, q2, r and t, t2, s, for the records to refer to.
        std::istringstream queries(">q\nACGTACGTAC\n>q2\nGGATTACA\n>r\nA\n");
        std::istringstream targets(">t\nACGTTCGTAC\n>t2\nGGATCACA\n>s\nTTTT\n");
        auto q = rux_dp::open_sequence_source(std::nullopt, "-", "query", queries);
        auto t = rux_dp::open_sequence_source(std::nullopt, "-", "target", targets);
        if (!q || !t || !made->ingest(rux_dp::SequenceSide::query, std::move(*q))
            || !made->ingest(rux_dp::SequenceSide::target, std::move(*t)))
            std::abort();
        return std::move(*made);
    }();
    return built;
}

// choice % 4 picks one of four modes, each with its own scoring.
rux_dp::ProblemSpec problem(std::uint8_t choice) {
    const rux_dp::SubstitutionScheme substitution =
        rux_dp::MatchMismatchScheme{.match_score = 2, .mismatch_penalty = 1};
    switch (choice % 4) {
        case 0:
            return {.mode = rux_dp::AlignmentMode::edit_distance,
                    .scoring = rux_dp::EditDistanceScoring{}};
        case 1:
            return {.mode = rux_dp::AlignmentMode::global_affine,
                    .scoring = rux_dp::AffineScoring{
                        .substitution = substitution, .gap_open = -3, .gap_extend = -1}};
        case 2:
            return {.mode = rux_dp::AlignmentMode::local_linear,
                    .scoring = rux_dp::LinearScoring{.substitution = substitution, .gap = -2}};
        default:
            return {.mode = rux_dp::AlignmentMode::semiglobal_linear,
                    .scoring = rux_dp::LinearScoring{.substitution = substitution, .gap = -2}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    constexpr rux_dp::RecordInputFormat formats[] = {
        rux_dp::RecordInputFormat::json, rux_dp::RecordInputFormat::jsonl,
        rux_dp::RecordInputFormat::paf, rux_dp::RecordInputFormat::sam};
    // The low two bits pick the format and the other six pick the problem; 0x0D gives 13 & 3 = 1
    // (jsonl) and (13 >> 2) % 4 = 3 (semiglobal_linear).
    const rux_dp::ProblemSpec spec = problem(static_cast<std::uint8_t>(data[0] >> 2));
    std::istringstream input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    // The spec is passed by address and stays alive on the stack for every next() call.
    auto reader =
        rux_dp::AlignmentRecordReader::open("-", formats[data[0] & 3], &spec, store(), input);
    if (!reader)
        return 0;
    // Every item uses input, so a reader that never ends is a finding.
    for (std::size_t i = 0; i <= size + 1; ++i)
        if (!reader->next())
            return 0;
    // Reached only after size + 2 items without an end.
    std::abort();
}
