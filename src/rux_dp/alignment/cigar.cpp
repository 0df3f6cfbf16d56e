#include "rux_dp/alignment/cigar.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace rux_dp {

namespace {

constexpr std::string_view overflow_message = "CIGAR run length overflowed usize";

// The character at `pos` as UTF-8 text, so that messages quote whole characters.
std::string_view utf8_char_at(std::string_view text, std::size_t pos) {
    // The lead byte picks the width, e.g. 0xE2 gives 3; the width is cut to what remains so a
    // truncated sequence at the end never reads past the text.
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t width = 1;
    if (lead >= 0xF0) {
        width = 4;
    } else if (lead >= 0xE0) {
        width = 3;
    } else if (lead >= 0xC0) {
        width = 2;
    }
    return text.substr(pos, std::min(width, text.size() - pos));
}

}  // namespace

void push_cigar_run(std::string& text, std::uint64_t length, CigarOp op) {
    // A uint64 has at most 20 decimal digits, so 24 bytes always suffice and `to_chars` cannot
    // fail here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
    text.push_back(cigar_char(op));
}

Result<Cigar> Cigar::make(std::vector<CigarRun> runs) {
    for (const CigarRun& run : runs) {
        if (run.length == 0)
            return std::unexpected("CIGAR runs must be positive");
    }
    Cigar cigar;
    // Runs built canonical (a path's runs) are kept as they are.
    if (std::adjacent_find(runs.begin(), runs.end(),
                           [](const CigarRun& a, const CigarRun& b) { return a.op == b.op; })
        == runs.end()) {
        cigar.runs_ = std::move(runs);
        return cigar;
    }
    cigar.runs_.reserve(runs.size());
    for (const CigarRun& run : runs) {
        if (!cigar.runs_.empty() && cigar.runs_.back().op == run.op) {
            std::uint64_t& length = cigar.runs_.back().length;
            // Tested before adding so the merged length cannot wrap.
            if (length > std::numeric_limits<std::uint64_t>::max() - run.length)
                return std::unexpected(std::string(overflow_message));
            length += run.length;
        } else {
            cigar.runs_.push_back(run);
        }
    }
    return cigar;
}

Result<Cigar> Cigar::parse(std::string_view text) {
    // Both the empty text and "*" give a Cigar with no runs.
    if (text.empty() || text == "*")
        return Cigar{};
    std::vector<CigarRun> runs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char first = text[pos];
        if (first < '0' || first > '9')
            return std::unexpected("invalid CIGAR run before '"
                                   + std::string(utf8_char_at(text, pos)) + "'");
        std::uint64_t length = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
            // length*10+digit stays within the maximum exactly when length ≤ (max−digit)/10;
            // otherwise the next digit would wrap.
            if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::unexpected(std::string(overflow_message));
            length = length * 10 + digit;
            ++pos;
        }
        // e.g. "12" stops here with no operation after its digits.
        if (pos == text.size())
            return std::unexpected("CIGAR ends with a length and no operation");
        const std::string_view op_text = utf8_char_at(text, pos);
        // Checked after the operation is located so the message can quote it, e.g. "0=" reports
        // "before '='".
        if (length == 0)
            return std::unexpected("invalid CIGAR run before '" + std::string(op_text) + "'");
        CigarOp op;
        switch (text[pos]) {
            case '=':
                op = CigarOp::match;
                break;
            case 'X':
                op = CigarOp::mismatch;
                break;
            case 'I':
                op = CigarOp::insertion;
                break;
            case 'D':
                op = CigarOp::deletion;
                break;
            default:
                return std::unexpected("unsupported canonical CIGAR operation '"
                                       + std::string(op_text) + "'");
        }
        pos += op_text.size();
        runs.push_back({length, op});
    }
    // Merges repeated neighbours, e.g. "2=3=" becomes a single 5= run.
    return make(std::move(runs));
}

Result<Cigar> Cigar::make(std::span<const CigarRun> runs, std::vector<CigarRun> storage) {
    storage.assign(runs.begin(), runs.end());
    // A zero length or a repeated operation anywhere leaves a mark; `make` then says which.
    bool irregular = false;
    // No run's operation: the first run never repeats it.
    auto previous = static_cast<CigarOp>(0xff);
    for (const CigarRun& run : storage) {
        irregular |= (run.length == 0) | (run.op == previous);
        previous = run.op;
    }
    if (irregular) [[unlikely]]
        return make(std::move(storage));
    Cigar cigar;
    cigar.runs_ = std::move(storage);
    return cigar;
}

// A Cigar with no runs prints as the empty string, not "*".
std::string Cigar::text() const {
    std::string out;
    for (const CigarRun& run : runs_)
        push_cigar_run(out, run.length, run.op);
    return out;
}

}  // namespace rux_dp
