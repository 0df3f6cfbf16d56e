// The CIGAR parsers (canonical and external), the PAF/SAM tag parser and the JSON record parser:
// each returns a value or a message for any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rux_dp/alignment/cigar.hpp"
#include "rux_dp/oracle/external_records.hpp"
#include "rux_dp/oracle/json_reader.hpp"

// The first byte picks the parser by data[0] % 4 and the rest is the text; an empty input has no
// selector and is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // A one-byte input gives an empty text.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto cigar = rux_dp::Cigar::parse(text);
            // Canonical text reads back to itself.
            if (cigar && rux_dp::Cigar::parse(cigar->text()) != cigar)
                std::abort();
            break;
        }
        case 1: {
            (void)rux_dp::raw_cigar_runs(text);
            // Both fixed sequences have 20 symbols, so external CIGARs are canonicalised against
            // the same pair on every run.
            static const std::string query = "ACGTACGTACGTACGTACGT";
            static const std::string target = "ACGTTCGTACGAACGTACGT";
            (void)rux_dp::canonicalize_external_cigar(text, 2, 1, query, target);
            break;
        }
        case 2: {
            // Fields split at tabs; the loop runs to i == size so the last field is pushed, e.g.
            // "a\t" gives "a" and "", and empty text gives one empty field.
            std::vector<std::string_view> fields;
            std::size_t start = 0;
            for (std::size_t i = 0; i <= text.size(); ++i) {
                if (i == text.size() || text[i] == '\t') {
                    fields.push_back(text.substr(start, i - start));
                    start = i + 1;
                }
            }
            auto tags = rux_dp::parse_tags(fields);
            // Tags are looked up only when the fields parsed.
            if (tags) {
                (void)rux_dp::integer_tag(*tags, "AS", 1, "SAM");
                (void)rux_dp::integer_tag(*tags, "NM", 1, "PAF");
            }
            (void)rux_dp::parse_usize(text, "field");
            break;
        }
        default:
            (void)rux_dp::read_alignment_record(text);
            break;
    }
    return 0;
}
