#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/batch/error_record.hpp"
#include "rux_dp/oracle/records.hpp"
#include "rux_dp/sequence_io/byte_stream.hpp"
#include "rux_dp/sequence_store/sequence_store.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rux_dp {

/// How alignment records are framed in an input. "bam" and "cram" are decoded by htslib into
/// the SAM line of each record, which is then read as "sam".
enum class RecordInputFormat : std::uint8_t { json, jsonl, paf, sam, bam, cram };

/// Names on the command line, indexed by the enumerator's value.
inline constexpr std::array<std::string_view, 6> record_input_format_names{"json", "jsonl", "paf",
                                                                           "sam",  "bam",   "cram"};
std::string_view record_input_format_name(RecordInputFormat format);  // "json", ...
/// Exact (case-sensitive) lookup; nothing for any other text.
std::optional<RecordInputFormat> record_input_format_from_name(std::string_view name);

/// A submitted record with the sequences its ids name in the store (borrowed, not copied).
struct ResolvedAlignment {
    AlignmentRecord record;
    SourceSequence query;
    SourceSequence target;
    /// Which read of a pair the record is about, from SAM FLAG 0x40 (1) or 0x80 (2); 0 when the
    /// input does not say.
    std::uint8_t mate = 0;
    bool operator==(const ResolvedAlignment&) const = default;
};

/// What the reader yields before its end.
using RecordItem = std::variant<ResolvedAlignment, ErrorRecord>;

/// How PAF and SAM records written by mappers are read. The defaults read them as strictly as
/// the converters do on their own.
struct RecordReaderOptions {
    /// Resolve PAF strand "-" and SAM FLAG 0x10 against the reverse complement of the query.
    bool both_strands = false;
    /// SAM records with any of these FLAG bits are skipped before they become records (and
    /// counted in `SkippedRecords`), as `samtools view -F` does.
    std::uint16_t exclude_flags = 0;
    /// Where SAM records with FLAG 0x80 (the second read of a pair) find their query; null: the
    /// store's query side, like every other record.
    const SequenceStore* mates = nullptr;
    /// The FASTA file that CRAM records were compressed against (the target file).
    std::optional<std::string> cram_reference = std::nullopt;
};

/// Records the reader passed over on purpose, by reason.
struct SkippedRecords {
    std::uint64_t excluded_flags = 0;  // SAM FLAG bits named by `exclude_flags`
    bool operator==(const SkippedRecords&) const = default;
};

/// Streams alignment records from a file or standard input and resolves their sequences in a
/// `SequenceStore`; every problem becomes an `ErrorRecord` in the stream. Reads no further than
/// the current record. The problem and the store are borrowed and must outlive the reader.
class AlignmentRecordReader {
public:
    static constexpr std::size_t buffer_size = 8192;

    /// Opens `path` read-only, never decompressed; "-" (as a whole path, so "./-" is a file) is
    /// standard input. `problem` may be null; "paf" and "sam" records then end the stream.
    /// Fails with "failed to open alignment input {path}: {system error}".
    [[nodiscard]] static Result<AlignmentRecordReader> open(std::string_view path,
                                                            RecordInputFormat format,
                                                            const ProblemSpec* problem,
                                                            const SequenceStore& store);
    /// The same, reading `standard_input` for the path "-".
    [[nodiscard]] static Result<AlignmentRecordReader> open(std::string_view path,
                                                            RecordInputFormat format,
                                                            const ProblemSpec* problem,
                                                            const SequenceStore& store,
                                                            std::istream& standard_input);

    /// The next record or error, or nullopt at the end (and forever after it). Every item
    /// returned, error or not, uses one record index.
    [[nodiscard]] std::optional<RecordItem> next();

    /// Sets how mapper records are read; call before the first `next`.
    void configure(const RecordReaderOptions& options) { options_ = options; }

    AlignmentRecordReader(AlignmentRecordReader&&) noexcept;
    AlignmentRecordReader& operator=(AlignmentRecordReader&&) noexcept;
    ~AlignmentRecordReader();
    /// Records passed over so far.
    const SkippedRecords& skipped() const { return skipped_; }

    /// Ends the stream with a non-recoverable error at the current record index and record line.
    [[nodiscard]] ErrorRecord error(ErrorStage stage, std::string code, std::string message);

private:
    enum class Container : std::uint8_t { undecided, array, object };
    enum class Read : std::uint8_t { byte, end, failed };
    /// A parsed record, or the error or end (nullopt) that takes its place.
    using Parsed = std::variant<AlignmentRecord, std::optional<ErrorRecord>>;
    /// Sequences already found for a record's ids.
    struct Sequences {
        std::string query_id, target_id;
        SourceSequence query, target;
        std::uint8_t mate = 0;
    };

    AlignmentRecordReader(std::unique_ptr<ByteStream> stream, RecordInputFormat format,
                          const ProblemSpec* problem, const SequenceStore& store);

    std::optional<RecordItem> next_item();
    Parsed next_json();
    Parsed next_line_record(std::optional<Sequences>& found);
    Parsed tab_separated_record(std::string_view line, std::optional<Sequences>& found);
    /// Looks both ids up in the store, query first; an error comes with `context`.
    /// With `flag` (PAF and SAM records; 0 for PAF), a query id that is missing is tried again
    /// without a trailing "/1" or "/2", or with the one FLAG 0x40/0x80 implies (without either,
    /// the one of the two that exists, if only one does); FLAG 0x80 looks in the mate store.
    std::variant<Sequences, ErrorRecord> lookup(std::string_view query_id,
                                                std::string_view target_id,
                                                const ErrorContext& context,
                                                std::optional<std::uint16_t> flag = std::nullopt);
    RecordItem resolve(AlignmentRecord record, std::optional<Sequences> found);

    /// Refills an exhausted buffer; `Read::byte` means bytes are available.
    Read fill();
    Read read_byte(char& byte);
    /// Skips JSON whitespace; on `Read::byte`, `byte` holds the first other byte.
    Read skip_json_whitespace(char& byte);
    /// Collects one object starting at `first`, then parses it.
    Parsed json_element(char first);
    /// Reads bytes up to and including the next "\n" into `line_`.
    Read read_line();
    /// BAM and CRAM: the next record as its SAM line in `text_`.
    Read read_binary_record();
    /// "sam", "bam" and "cram" records are all read as SAM lines.
    bool sam_lines() const;

    ErrorRecord read_failure(std::string_view prefix);
    ErrorContext default_context() const;
    ErrorRecord recoverable_error(ErrorStage stage, std::string code, std::string message,
                                  ErrorContext context) const;

    struct Binary;  // an htslib file, its header and a record buffer
    std::unique_ptr<ByteStream> stream_;
    std::unique_ptr<Binary> binary_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::string failure_;  // the stream's text after `Read::failed`

    RecordReaderOptions options_{};
    SkippedRecords skipped_{};
    const ProblemSpec* problem_;
    const SequenceStore* store_;
    RecordInputFormat format_;
    std::uint64_t line_ = 1;         // number of the next line
    std::uint64_t record_line_ = 1;  // line on which the current record begins
    std::uint64_t record_index_ = 0;
    Container container_ = Container::undecided;
    bool done_ = false;
    std::string text_;  // the current line or JSON element
};

}  // namespace rux_dp
