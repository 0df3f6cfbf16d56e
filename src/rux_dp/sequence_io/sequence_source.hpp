#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/sequence_io/byte_stream.hpp"
#include "rux_dp/sequence_io/sequence_reader.hpp"
#include "rux_dp/sequence_io/sequence_record.hpp"

#include <cstdint>
#include <expected>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rux_dp {

namespace detail {
/// Whether sequence lines are copied and checked 32 bytes a step (AVX2): set at start where the
/// processor has it; tests clear it to cover the other way too.
extern bool wide_line_copy;
}  // namespace detail

/// What a streaming source holds, decided once from its first non-blank line.
enum class SequenceFormat { fasta, fastq, raw };

/// The next item of a source: a record, the end (nullopt), or an error.
using SequenceItem = std::expected<std::optional<SequenceRecord>, SequenceReadError>;

/// What `read_into` found: true for a record (read into the record given), false for the end,
/// or an error.
using SequenceStatus = std::expected<bool, SequenceReadError>;

/// A source given inline: one pending item, then the end.
class InlineSequenceSource {
public:
    explicit InlineSequenceSource(std::expected<SequenceRecord, SequenceReadError> item)
        : pending_(std::move(item)) {}
    [[nodiscard]] SequenceItem next();

private:
    std::optional<std::expected<SequenceRecord, SequenceReadError>> pending_;
};

/// A FASTA, FASTQ or raw byte stream read one record at a time; only the read buffer (which
/// holds the current line) and the current record are held.
class StreamingSequenceSource {
public:
    /// Reads up to the first non-blank line, which decides the format. Fails with the opening
    /// messages of `SequenceReader::read_first_line`.
    [[nodiscard]] static Result<StreamingSequenceSource> open(std::unique_ptr<ByteStream> stream,
                                                              std::string name,
                                                              std::string default_id);
    /// The next record, built in the memory of `spare` (its contents are dropped).
    [[nodiscard]] SequenceItem next(SequenceRecord spare = {});
    /// `next` read into `record` itself (its contents replaced; unspecified after an error).
    [[nodiscard]] SequenceStatus read_into(SequenceRecord& record) {
        // The usual record, FASTA read in place, without a call on the way.
        if (format_ == SequenceFormat::fasta && !done_ && !continues_)
            return fasta_into(record, no_limit);
        return read_other_into(record, no_limit);
    }
    /// `read_into` that stops a FASTA record's sequence at the first line's end at or past
    /// `limit` bytes; `record_continues` then says the rest follows, read by `read_piece`. Other
    /// formats read the record whole.
    [[nodiscard]] SequenceStatus read_into(SequenceRecord& record, std::size_t limit) {
        if (format_ == SequenceFormat::fasta && !done_ && !continues_)
            return fasta_into(record, limit);
        return read_other_into(record, limit);
    }
    /// Whether the record read last goes on past the bytes handed out so far.
    bool record_continues() const { return continues_; }
    /// The next piece of the record that continues, into `piece` (its contents replaced): the
    /// bytes up to the first line's end at or past `limit`, the same checks, normalisation and
    /// errors as if the record were read whole. True while more of the record follows.
    [[nodiscard]] SequenceStatus read_piece(std::string& piece, std::size_t limit);
    SequenceFormat format() const { return format_; }

private:
    static constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

    StreamingSequenceSource(SequenceReader reader, std::string default_id, std::string first_line);
    SequenceStatus fasta_into(SequenceRecord& record, std::size_t limit);
    /// A FASTA record's sequence lines into `out` up to the limit: true when the record goes on.
    SequenceStatus fasta_bases(std::string& out, std::size_t limit);
    /// The usual record's sequence, one line followed by a plain header, in one pass; false
    /// (nothing taken) for any other.
    bool one_line_then_plain_header(std::string& out);
    /// Reads and drops the rest of a record that continues.
    std::expected<void, SequenceReadError> skip_rest();
    SequenceStatus read_other_into(SequenceRecord& record, std::size_t limit);
    SequenceItem next_fasta(SequenceRecord&& spare);
    SequenceItem next_fastq(SequenceRecord&& spare);
    SequenceItem next_raw(SequenceRecord&& spare);
    /// The pending line or the next line read; an error marks the source done.
    SequenceReader::Line take_line();
    SequenceItem fail(SequenceReadError error);

    SequenceReader reader_;
    std::string default_id_;
    std::optional<std::string> pending_;  // the first line, read when the source was opened
    std::string line_;                    // holds the first line while it is in use
    bool plain_held_header_ = false;      // the held header is ">" and an id, nothing else
    bool done_ = false;
    bool continues_ = false;  // the record read last has more bytes to come (`read_piece`)
    SequenceFormat format_;
};

/// A sequence input: inline, or streamed from a file or standard input.
class SequenceSource {
public:
    explicit SequenceSource(InlineSequenceSource source) : source_(std::move(source)) {}
    explicit SequenceSource(StreamingSequenceSource source) : source_(std::move(source)) {}

    /// The next record, the end (nullopt, then forever), or an error. After a non-recoverable
    /// error, or any error at the end of the input, only the end follows. A streamed record is
    /// built in the memory of `spare` (a record the caller is done with), its contents dropped.
    [[nodiscard]] SequenceItem next(SequenceRecord spare = {});
    /// `next` read into `record` itself, with no record moved on the way: true for a record,
    /// false for the end. The contents of `record` are unspecified after an error.
    [[nodiscard]] SequenceStatus read_into(SequenceRecord& record) {
        if (auto* streaming = std::get_if<StreamingSequenceSource>(&source_))
            return streaming->read_into(record);
        return read_inline_into(record);
    }
    /// `read_into` that hands out a long FASTA record in pieces: its sequence stops at the first
    /// line's end at or past `limit` bytes, and while `record_continues`, `read_piece` reads the
    /// next piece (see `StreamingSequenceSource`). Ids, bytes, errors and their lines are those
    /// of reading the record whole. Reading the next record drops what is left of this one.
    [[nodiscard]] SequenceStatus read_into(SequenceRecord& record, std::size_t limit) {
        if (auto* streaming = std::get_if<StreamingSequenceSource>(&source_))
            return streaming->read_into(record, limit);
        return read_inline_into(record);
    }
    bool record_continues() const {
        const auto* streaming = std::get_if<StreamingSequenceSource>(&source_);
        return streaming != nullptr && streaming->record_continues();
    }
    /// The next piece of a record that continues; true while more of it follows.
    [[nodiscard]] SequenceStatus read_piece(std::string& piece, std::size_t limit);

private:
    SequenceStatus read_inline_into(SequenceRecord& record);

    std::variant<InlineSequenceSource, StreamingSequenceSource> source_;
};

/// Opens the input named `name` ("query" or "target") from exactly one of an inline value and
/// a file path ("-" is standard input, never decompressed; a ".gz" extension is gzip).
[[nodiscard]] Result<SequenceSource> open_sequence_source(
    std::optional<std::string_view> inline_value, std::optional<std::string_view> file,
    std::string_view name);
/// The same, reading `standard_input` for the path "-".
[[nodiscard]] Result<SequenceSource> open_sequence_source(
    std::optional<std::string_view> inline_value, std::optional<std::string_view> file,
    std::string_view name, std::istream& standard_input);

/// The id in a header (the bytes after ">" or "@"): its first blank-separated token, or
/// "record_{number}" when it has none.
std::string parse_record_id(std::string_view header, std::uint64_t number);
/// The id of raw file content: the file stem (after dropping a ".gz"), or `name` if it is empty.
std::string raw_id(std::string_view path, std::string_view name);
/// Drops blanks and folds "a".."z" to upper case; a byte of 0x80 or above fails with
/// "{name} sequence contains non-ASCII data". Other bytes pass unchanged.
[[nodiscard]] Result<std::string> normalize_sequence(std::string_view bytes, std::string_view name);

}  // namespace rux_dp
