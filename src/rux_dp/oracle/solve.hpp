#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rux_dp/base/result.hpp"
#include "rux_dp/oracle/records.hpp"
#include "rux_dp/oracle/scheme.hpp"

namespace rux_dp {

struct KernelScratch;

/// One pair to solve, with the problem and the switches of the solve command.
struct SolveRequest {
    ProblemSpec problem;
    SolveScope scope = SolveScope::alignment;
    std::string backend = "auto";
    std::uint64_t band = 64;                  // diagonal half-band of the banded affine kernel
    std::optional<std::uint64_t> block_size;  // engine block size; at least 1 when present
    bool cross_check = false;
    bool operations = false;
    bool integrity = false;
    /// Also align the reverse complement of the query and keep the better objective (the
    /// forward one on a tie); the record then names the strand it chose.
    bool both_strands = false;
    std::uint64_t pair_index = 0;
    std::string query_id;
    std::string target_id;
    std::string query;
    std::string target;
};

/// Solves one pair: the exact objective, in scope alignment an optimal alignment, self-checks, and
/// the record. Fails with one line of text; a failed check is a record with status "invalid".
/// The kernels' buffers come from `scratch`, which the caller may keep for its next pair. The
/// request is only read: its sequences are not copied.
[[nodiscard]] Result<AlignmentRecord> solve(const SolveRequest& request, KernelScratch& scratch);
/// `solve` with a scratch of its own.
[[nodiscard]] Result<AlignmentRecord> solve(const SolveRequest& request);
/// `solve` into `record`, reusing its buffers (its texts, its list of checks): a caller solving
/// many pairs keeps one record and allocates little per pair. On failure `record` is valid but
/// its contents are unspecified.
[[nodiscard]] Result<void> solve_into(const SolveRequest& request, KernelScratch& scratch,
                                      AlignmentRecord& record);

/// A run of pairs that share every setting of one request: what the settings alone decide (the
/// scoring converted, the backend checked) is worked out once here instead of per pair. Only the
/// pair's own members (index, ids, sequences) can change after construction, so that work holds
/// for every pair of the run; `solve_into` then gives what the free `solve_into` gives for the
/// same request, messages and their order included.
class SolveRun {
public:
    explicit SolveRun(SolveRequest settings);

    const SolveRequest& request() const { return request_; }
    void set_pair_index(std::uint64_t index) { request_.pair_index = index; }
    std::string& query_id() { return request_.query_id; }
    std::string& target_id() { return request_.target_id; }
    std::string& query() { return request_.query; }
    std::string& target() { return request_.target; }

    /// Solves the current pair into `record`, as the free `solve_into` does.
    [[nodiscard]] Result<void> solve_into(KernelScratch& scratch, AlignmentRecord& record) const;
    /// `solve_into` with the pair's ids given here instead of the request's (left as they are):
    /// a caller holding them elsewhere copies them once, into the record.
    [[nodiscard]] Result<void> solve_into(KernelScratch& scratch, AlignmentRecord& record,
                                          std::string_view query_id,
                                          std::string_view target_id) const;

private:
    SolveRequest request_;
    Result<PreparedProblem> problem_;
    Result<void> backend_;
};

/// Checks the sequences against the converted substitution model (matrix membership).
[[nodiscard]] Result<void> validate_sequences(const PreparedScoring& scoring,
                                              std::string_view query, std::string_view target);

/// The pair's identity: index, ids, lengths and SHA-256 digests.
PairIdentity pair_identity(std::uint64_t index, std::string_view query_id,
                           std::string_view target_id, std::string_view query,
                           std::string_view target);
/// The same into `pair`, reusing its buffers.
void assign_pair_identity(PairIdentity& pair, std::uint64_t index, std::string_view query_id,
                          std::string_view target_id, std::string_view query,
                          std::string_view target);

/// The backends a request may name for its scope and mode, in the order messages list them.
std::span<const std::string_view> allowed_backends(SolveScope scope, AlignmentMode mode);

}  // namespace rux_dp
