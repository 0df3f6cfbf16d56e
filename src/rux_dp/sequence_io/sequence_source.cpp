#include "rux_dp/sequence_io/sequence_source.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rux_dp {

#if defined(__x86_64__)
bool detail::wide_line_copy = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
bool detail::wide_line_copy = false;
#endif

namespace {

std::string non_ascii_sequence_message(std::string_view name) {
    return std::string(name) + " sequence contains non-ASCII data";
}

/// Whether each of the eight bytes of `word` lies in 0x21..0x60, where normalising changes
/// nothing: no blank or other control byte, no lower-case letter, no byte of 0x80 or above.
constexpr bool passes_unchanged(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // A byte below 0x21 (of those under 0x80), then a byte above 0x60 (or of 0x80 and above).
    const std::uint64_t below = (word - ones * 0x21) & ~word & highs;
    const std::uint64_t above = ((word + ones * (0x7F - 0x60)) | word) & highs;
    return (below | above) == 0;
}

#if defined(__SSE2__)
// Adding 0x5F moves 0x21..0x60, and only it, to 0x80..0xBF, the signed bytes below -64: one
// compare instead of two and a mask.
constexpr char passing_shift = 0x5F;
constexpr char passing_bound = -64;

/// All ones in each byte of `block` that lies in 0x21..0x60.
inline __m128i passing_bytes(__m128i block) {
    return _mm_cmpgt_epi8(_mm_set1_epi8(passing_bound),
                          _mm_add_epi8(block, _mm_set1_epi8(passing_shift)));
}

/// `passes_unchanged` for sixteen bytes.
inline bool passes_unchanged(__m128i block) {
    return _mm_movemask_epi8(passing_bytes(block)) == 0xFFFF;
}
#endif

inline bool byte_passes_unchanged(char c) {
    return c > 0x20 && c < 0x61;  // also false for 0x80 and above, negative as a char
}

/// Whether no byte of `bytes` changes when normalised (the usual upper-case sequence line).
bool all_pass_unchanged(std::string_view bytes) {
    std::size_t k = 0;
#if defined(__SSE2__)
    if (bytes.size() >= 16) {
        const auto passing = [&](std::size_t at) {
            return passing_bytes(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at)));
        };
        // The last block overlaps the one before it rather than leaving a tail.
        __m128i all = passing(bytes.size() - 16);
        for (; bytes.size() - k > 16; k += 16)
            all = _mm_and_si128(all, passing(k));
        return _mm_movemask_epi8(all) == 0xFFFF;
    }
#endif
    for (; bytes.size() - k >= 8; k += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + k, sizeof word);
        if (!passes_unchanged(word))
            return false;
    }
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(k), bytes.end(),
                       byte_passes_unchanged);
}

/// The first byte of `bytes` at or after `from` that normalising changes or drops (a line's
/// terminator among them), or `bytes.size()`.
std::size_t first_changed(std::string_view bytes, std::size_t from) {
    std::size_t k = from;
#if defined(__SSE2__)
    const auto passing = [&](std::size_t at) {
        return passing_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at)));
    };
    const auto changed = [](__m128i pass) {
        return ~static_cast<unsigned>(_mm_movemask_epi8(pass)) & 0xFFFFu;
    };
    for (; bytes.size() - k >= 32; k += 32) {
        // Thirty-two bytes a branch: the usual line passes whole.
        const __m128i low = passing(k);
        const __m128i high = passing(k + 16);
        if (_mm_movemask_epi8(_mm_and_si128(low, high)) != 0xFFFF) {
            const unsigned mask = changed(low) | changed(high) << 16;
            return k + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    for (; bytes.size() - k >= 16; k += 16) {
        if (const unsigned mask = changed(passing(k)); mask != 0)
            return k + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (k < bytes.size() && bytes.size() >= 16) {
        // The last block ends with the bytes, over bytes already found unchanged.
        const std::size_t at = bytes.size() - 16;
        const unsigned mask = changed(passing(at)) >> (k - at);
        return mask != 0 ? k + static_cast<std::size_t>(std::countr_zero(mask)) : bytes.size();
    }
#endif
    while (k < bytes.size() && byte_passes_unchanged(bytes[k]))
        ++k;
    return k;
}

#if defined(__SSE2__)
/// Copies `blocks` blocks of 32 bytes from `in` to `to` while their bytes pass unchanged. The
/// block holding the first byte that does not is copied too; returns that byte's offset, or
/// `32 * blocks` when there is none.
std::size_t copy_passing_blocks_sse2(const char* in, char* to, std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b, in += 32, to += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high);
        const __m128i pass_low = passing_bytes(low);
        const __m128i pass_high = passing_bytes(high);
        if (_mm_movemask_epi8(_mm_and_si128(pass_low, pass_high)) != 0xFFFF) {
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(pass_low))
                                  | static_cast<unsigned>(_mm_movemask_epi8(pass_high)) << 16;
            return 32 * b + static_cast<std::size_t>(std::countr_zero(~mask));
        }
    }
    return 32 * blocks;
}
#endif

#if defined(__x86_64__)
/// `copy_passing_blocks_sse2` a block per step: half the instructions of a sequence line.
[[gnu::target("avx2")]] std::size_t copy_passing_blocks_avx2(const char* in, char* to,
                                                             std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b, in += 32, to += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), block);
        // `passing_bytes` for 32 bytes.
        const __m256i pass =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(passing_bound),
                              _mm256_add_epi8(block, _mm256_set1_epi8(passing_shift)));
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(pass));
        if (mask != 0xFFFFFFFFu)
            return 32 * b + static_cast<std::size_t>(std::countr_zero(~mask));
    }
    return 32 * blocks;
}
#endif

#if defined(__SSE2__)
inline std::size_t copy_passing_blocks(const char* in, char* to, std::size_t blocks) {
#if defined(__x86_64__)
    if (detail::wide_line_copy)
        return copy_passing_blocks_avx2(in, to, blocks);
#endif
    return copy_passing_blocks_sse2(in, to, blocks);
}
#endif

/// Normalises a record's lines as they arrive, so the raw record is never held twice.
struct Normalizer {
    /// Emptied; its memory is written over, in place.
    explicit Normalizer(std::string& buffer) : out(buffer) { out.clear(); }

    std::string& out;
    /// Bytes appended that are not blanks, counted past a failure too (the FASTQ quality length).
    std::uint64_t non_blank = 0;
    bool failed = false;

    /// `append` of bytes known to pass unchanged.
    void append_unchanged(std::string_view bytes) {
        out.append(bytes);
        non_blank += bytes.size();
    }

    /// The first byte of `bytes` at or after `from` that normalising changes or drops (as
    /// `first_changed`), with the bytes before it appended to `out` (not counted in `non_blank`).
    /// The scan and the copy are one pass while the string has room: each block is stored as it
    /// is checked, the one holding the line's end too, into the string's spare capacity.
    std::size_t copy_passing(std::string_view bytes, std::size_t from) {
        std::size_t k = from;
#if defined(__SSE2__)
        const std::size_t start = out.size();
        const std::size_t room = out.capacity() - start;
        if (room >= 32 && bytes.size() - from >= 32) {
            // Blocks wholly in the bytes and in the string's room; the operation writes back
            // only where the copy stopped.
            const std::size_t limit = from + std::min(room, bytes.size() - from);
            bool found = false;
            out.resize_and_overwrite(
                out.capacity(), [bytes, from, limit, start, &found, &k](char* data, std::size_t) {
                    const std::size_t blocks = (limit - from) / 32;
                    const std::size_t copied =
                        copy_passing_blocks(bytes.data() + from, data + start, blocks);
                    found = copied != 32 * blocks;
                    k = from + copied;
                    return start + copied;
                });
            if (found)
                return k;
        }
#endif
        const std::size_t changed = first_changed(bytes, k);
        const std::size_t size = changed - k;
        // Room for a block's store past the line next time, so the next line copies in one pass.
        if (out.capacity() - out.size() < size + 32)
            out.reserve(out.size() + size + 32);
        out.append(bytes.substr(k, size));
        return changed;
    }

    void append(std::string_view bytes) {
        if (!failed && all_pass_unchanged(bytes)) {
            out.append(bytes);
            non_blank += bytes.size();
            return;
        }
        std::size_t k = 0;
        if (!failed) {
            // Written straight into the grown string: a capacity check per symbol costs more
            // than the symbol's own work.
            const std::size_t start = out.size();
            out.resize_and_overwrite(start + bytes.size(), [&](char* data, std::size_t) {
                char* to = data + start;
                while (k < bytes.size() && !failed) {
                    // Sixteen or eight bytes at a time while they pass unchanged, as upper-case
                    // letters do.
#if defined(__SSE2__)
                    if (bytes.size() - k >= 16) {
                        const __m128i block =
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + k));
                        if (passes_unchanged(block)) {
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
                            to += 16;
                            k += 16;
                            non_blank += 16;
                            continue;
                        }
                    }
#endif
                    if (bytes.size() - k >= 8) {
                        std::uint64_t word = 0;
                        std::memcpy(&word, bytes.data() + k, sizeof word);
                        if (passes_unchanged(word)) {
                            std::memcpy(to, &word, sizeof word);
                            to += sizeof word;
                            k += sizeof word;
                            non_blank += sizeof word;
                            continue;
                        }
                    }
                    for (const std::size_t stop = std::min(bytes.size(), k + 8); k < stop; ++k) {
                        const char c = bytes[k];
                        if (is_sequence_blank(c))
                            continue;
                        if (static_cast<unsigned char>(c) >= 0x80) {
                            failed = true;
                            break;
                        }
                        ++non_blank;
                        *to++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                    }
                }
                return static_cast<std::size_t>(to - data);
            });
        }
        // Past a failure only the count goes on.
        for (; k < bytes.size(); ++k) {
            if (!is_sequence_blank(bytes[k]))
                ++non_blank;
        }
    }
};

/// Copies `length` bytes, from `sizeof(Word)` to twice that, as a first and a last word that
/// overlap.
template <class Word>
void copy_two_words(char* to, const char* from, std::size_t length) {
    Word head = 0;
    Word tail = 0;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
}

/// `id` = `from`, its memory reused: short ids (the usual) as two overlapping loads and stores
/// instead of a call.
[[gnu::always_inline]] inline void copy_id(std::string& id, std::string_view from) {
    const std::size_t length = from.size();
    // The length is the lambda's own: GCC 12 may hand it the grown capacity instead.
    id.resize_and_overwrite(length, [from, length](char* to, std::size_t) {
        if (length >= 8 && length <= 16)
            copy_two_words<std::uint64_t>(to, from.data(), length);
        else if (length >= 4 && length < 8)
            copy_two_words<std::uint32_t>(to, from.data(), length);
        else if (length != 0)
            std::memcpy(to, from.data(), length);
        return length;
    });
}

/// The first byte of `bytes` at or after `from` that ends a plain header's id: a blank, a line's
/// end, any other byte of 0x20 and below, or one of 0x80 and above; `bytes.size()` if none.
std::size_t first_non_plain(std::string_view bytes, std::size_t from) {
    std::size_t k = from;
#if defined(__SSE2__)
    const auto stops = [&](std::size_t at) {
        // As signed bytes, those of 0x80 and above are negative: below 0x21 too.
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(block, _mm_set1_epi8(0x20))))
               & 0xFFFFu;
    };
    for (; bytes.size() - k >= 16; k += 16) {
        if (const unsigned mask = stops(k); mask != 0)
            return k + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (k < bytes.size() && bytes.size() >= 16) {
        // The last block ends with the bytes, over bytes already found plain.
        const std::size_t at = bytes.size() - 16;
        const unsigned mask = stops(at) >> (k - at);
        return mask != 0 ? k + static_cast<std::size_t>(std::countr_zero(mask)) : bytes.size();
    }
#endif
    while (k < bytes.size() && bytes[k] > 0x20)
        ++k;
    return k;
}

/// Where the line of the usual header at the start of `rest` ends (its '\n', the '\r' dropped),
/// when that header is '>' and a non-empty id alone; `npos` for any other line.
[[gnu::always_inline]] inline std::size_t plain_header_end(std::string_view rest) {
    const std::size_t id_end = first_non_plain(rest, 1);
    if (id_end == 1)
        return std::string_view::npos;
    if (id_end < rest.size() && rest[id_end] == '\n')
        return id_end;
    if (rest.size() - id_end >= 2 && rest[id_end] == '\r' && rest[id_end + 1] == '\n')
        return id_end + 1;
    return std::string_view::npos;
}

/// `parse_record_id` into `id`, whose memory is reused.
void assign_record_id(std::string& id, std::string_view header, std::uint64_t number) {
    std::size_t begin = 0;
    while (begin < header.size() && is_sequence_blank(header[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < header.size() && !is_sequence_blank(header[end]))
        ++end;
    if (begin == end) {
        id = "record_" + std::to_string(number);
        return;
    }
    // Not `assign`, whose general replace costs more than the copy of a short id.
    copy_id(id, header.substr(begin, end - begin));
}

bool starts_with(std::string_view line, char c) {
    return !line.empty() && line.front() == c;
}

SequenceItem end_of_source() {
    return std::optional<SequenceRecord>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

bool is_standard_input(const std::filesystem::path& path) {
    // Component by component, so "./-" names a file called "-".
    return path == std::filesystem::path("-");
}

bool has_gz_extension(const std::filesystem::path& path) {
    return path.extension() == ".gz";
}

Result<SequenceSource> open_source(std::optional<std::string_view> inline_value,
                                   std::optional<std::string_view> file, std::string_view name,
                                   std::istream* standard_input) {
    const std::string source_name(name);
    if (!inline_value && !file)
        return std::unexpected("missing --" + source_name + " or --" + source_name + "-file");
    if (inline_value && file)
        return std::unexpected("provide either --" + source_name + " or --" + source_name
                               + "-file, not both");
    if (inline_value) {
        auto sequence = normalize_sequence(*inline_value, name);
        if (!sequence)
            return SequenceSource(InlineSequenceSource(std::unexpected(SequenceReadError{
                .message = std::move(sequence).error(), .line = 1, .recoverable = true})));
        return SequenceSource(InlineSequenceSource(
            SequenceRecord{.id = source_name, .sequence = std::move(*sequence)}));
    }

    std::string default_id = raw_id(*file, name);
    const std::filesystem::path path(*file);
    std::unique_ptr<ByteStream> stream;
    if (is_standard_input(path)) {
        if (standard_input != nullptr)
            stream = std::make_unique<IstreamByteStream>(*standard_input);
        else
            stream = std::make_unique<FdByteStream>(0, false);
    } else {
        auto opened = FdByteStream::open(path);
        if (!opened)
            return std::unexpected("failed to open " + source_name + " file " + std::string(*file)
                                   + ": " + opened.error());
        stream = std::move(*opened);
        if (has_gz_extension(path)) {
            auto gzip = GzipByteStream::make(std::move(stream));
            if (!gzip)
                return std::unexpected("failed to read " + source_name + " input: " + gzip.error());
            stream = std::move(*gzip);
        }
    }
    auto source =
        StreamingSequenceSource::open(std::move(stream), source_name, std::move(default_id));
    if (!source)
        return std::unexpected(std::move(source).error());
    return SequenceSource(std::move(*source));
}

// A record read the general way, moved into the caller's record.
SequenceStatus moved_into(SequenceItem item, SequenceRecord& record) {
    if (!item)
        return std::unexpected(std::move(item).error());
    if (!*item)
        return false;
    record = std::move(**item);
    return true;
}

}  // namespace

SequenceItem InlineSequenceSource::next() {
    if (!pending_)
        return end_of_source();
    auto item = std::move(*pending_);
    pending_.reset();
    if (!item)
        return std::unexpected(std::move(item).error());
    return std::optional<SequenceRecord>(std::move(*item));
}

StreamingSequenceSource::StreamingSequenceSource(SequenceReader reader, std::string default_id,
                                                 std::string first_line)
    : reader_(std::move(reader)), default_id_(std::move(default_id)) {
    format_ = first_line.front() == '>'   ? SequenceFormat::fasta
              : first_line.front() == '@' ? SequenceFormat::fastq
                                          : SequenceFormat::raw;
    pending_ = std::move(first_line);
}

Result<StreamingSequenceSource> StreamingSequenceSource::open(std::unique_ptr<ByteStream> stream,
                                                              std::string name,
                                                              std::string default_id) {
    SequenceReader reader(std::move(stream), std::move(name));
    auto first = reader.read_first_line();
    if (!first)
        return std::unexpected(std::move(first).error());
    return StreamingSequenceSource(std::move(reader), std::move(default_id), std::move(*first));
}

SequenceItem StreamingSequenceSource::fail(SequenceReadError error) {
    done_ = true;
    return std::unexpected(std::move(error));
}

SequenceReader::Line StreamingSequenceSource::take_line() {
    if (pending_) {
        line_ = std::move(*pending_);
        pending_.reset();
        return std::optional<std::string_view>(line_);
    }
    auto line = reader_.read_line();
    if (!line)
        done_ = true;
    return line;
}

SequenceItem StreamingSequenceSource::next(SequenceRecord spare) {
    if (continues_) {
        if (auto skipped = skip_rest(); !skipped)
            return std::unexpected(std::move(skipped).error());
    }
    if (done_)
        return end_of_source();
    switch (format_) {
        case SequenceFormat::fasta:
            return next_fasta(std::move(spare));
        case SequenceFormat::fastq:
            return next_fastq(std::move(spare));
        case SequenceFormat::raw:
            return next_raw(std::move(spare));
    }
    return end_of_source();
}

SequenceItem StreamingSequenceSource::next_fasta(SequenceRecord&& spare) {
    SequenceStatus status = fasta_into(spare, no_limit);
    if (!status)
        return std::unexpected(std::move(status).error());
    if (!*status)
        return end_of_source();
    return std::optional<SequenceRecord>(std::move(spare));
}

/// The usual record after a plain header, taken in one pass without the general loop of
/// `fasta_bases`: one line whose bytes pass unchanged, whole in the read buffer, and then the
/// next record's plain header, whole there too. False, with nothing taken, for any other record
/// (`fasta_bases` reads it; `out`, written over here, is emptied there first).
[[gnu::always_inline]] inline bool StreamingSequenceSource::one_line_then_plain_header(
    std::string& out) {
#if defined(__SSE2__)
    const std::string_view bytes = reader_.buffered();
    // A record without sequence lines: its next line is the next header, whose bytes may all pass.
    if (bytes.empty() || bytes.front() == '>')
        return false;
    // Whole blocks only, within the buffered bytes and the string's room: the block holding the
    // line's end is stored whole.
    const std::size_t blocks = std::min(out.capacity(), bytes.size()) / 32;
    std::size_t length = 0;
    out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t) {
        length = copy_passing_blocks(bytes.data(), data, blocks);
        return length;
    });
    if (length == 32 * blocks)
        return false;
    std::size_t at = length;
    if (bytes[at] == '\r' && at + 1 < bytes.size())
        ++at;
    if (bytes[at] != '\n' || bytes.size() - at < 3 || bytes[at + 1] != '>')
        return false;
    const std::size_t plain_end = plain_header_end(bytes.substr(at + 1));
    if (plain_end == std::string_view::npos)
        return false;
    reader_.take_lines(at + 1, 1);
    reader_.hold_checked_line(plain_end);
    plain_held_header_ = true;
    continues_ = false;
    reader_.count_record();
    return true;
#else
    (void)out;
    return false;
#endif
}

SequenceStatus StreamingSequenceSource::fasta_into(SequenceRecord& record, std::size_t limit) {
    std::string_view header;
    bool plain_header = false;
    if (!pending_ && reader_.holds_checked_line()) {
        header = reader_.take_held_line();
        plain_header = plain_held_header_;
    } else {
        auto line = take_line();
        if (!line)
            return std::unexpected(std::move(line).error());
        if (!*line) {
            done_ = true;
            return false;
        }
        header = **line;
    }
    if (!starts_with(header, '>')) {
        // Pending lines of FASTA input always begin with ">"; this only guards the invariant.
        reader_.count_record();
        return std::unexpected(reader_.error("FASTA record does not start with '>'"));
    }
    plain_held_header_ = false;
    // A plain header, found so where it was held, is all id.
    if (plain_header) {
        copy_id(record.id, header.substr(1));
        if (limit == no_limit && one_line_then_plain_header(record.sequence))
            return true;
    } else {
        assign_record_id(record.id, header.substr(1), reader_.record_count() + 1);
    }
    if (auto bases = fasta_bases(record.sequence, limit); !bases)
        return std::unexpected(std::move(bases).error());
    return true;
}

SequenceStatus StreamingSequenceSource::fasta_bases(std::string& out, std::size_t limit) {
    const auto stop = [this](SequenceReadError error) -> SequenceStatus {
        done_ = true;
        continues_ = false;
        return std::unexpected(std::move(error));
    };
    Normalizer sequence(out);
    for (;;) {
        // Lines that lie whole in the read buffer are taken from it in one pass each: a line
        // that passes unchanged is found with its end and copied once. What is not whole there
        // (and the input's end) is read line by line below, with the same checks and counts.
        const std::string_view bytes = reader_.buffered();
        std::size_t at = 0;
        std::uint64_t lines = 0;
        while (at < bytes.size() && bytes[at] != '>' && sequence.out.size() < limit) {
            // The line's bytes up to the first one that normalising changes are copied as they
            // are checked; normalising is byte by byte, so the rest of the line can follow them.
            const std::size_t before = sequence.out.size();
            const std::size_t changed = sequence.copy_passing(bytes, at);
            if (changed < bytes.size() && bytes[changed] == '\n') {
                sequence.non_blank += changed - at;
                at = changed + 1;
                ++lines;
                continue;
            }
            if (bytes.size() - changed >= 2 && bytes[changed] == '\r'
                && bytes[changed + 1] == '\n') {
                sequence.non_blank += changed - at;
                at = changed + 2;
                ++lines;
                continue;
            }
            const auto* newline = static_cast<const char*>(
                std::memchr(bytes.data() + changed, '\n', bytes.size() - changed));
            if (newline == nullptr) {
                // Not whole in the buffer: read line by line below, from its start.
                sequence.out.resize(before);
                break;
            }
            const auto end = static_cast<std::size_t>(newline - bytes.data());
            std::string_view line = bytes.substr(changed, end - changed);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            sequence.non_blank += changed - at;
            sequence.append(line);
            at = end + 1;
            ++lines;
            if (sequence.failed) {
                reader_.take_lines(at, lines);
                return stop(reader_.non_ascii_error());
            }
        }
        reader_.take_lines(at, lines);
        // A piece ends at a line's end once it holds `limit` bytes, unless the record ends there
        // too, as far as the buffer shows.
        if (sequence.out.size() >= limit && (at == bytes.size() || bytes[at] != '>')) {
            continues_ = true;
            return true;
        }
        if (at < bytes.size() && bytes[at] == '>') {
            const std::string_view rest = bytes.substr(at);
            // The usual header, an id alone, is checked and its id found in one pass.
            const std::size_t plain_end = plain_header_end(rest);
            if (plain_end != std::string_view::npos) {
                reader_.hold_checked_line(plain_end);
                plain_held_header_ = true;
                break;
            }
            const auto* newline =
                static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
            if (newline != nullptr) {
                const auto end = static_cast<std::size_t>(newline - rest.data());
                if (SequenceReader::has_non_ascii(rest.substr(0, end))) {
                    reader_.take_lines(end + 1, 1);
                    return stop(reader_.non_ascii_error());
                }
                reader_.hold_checked_line(end);
                break;
            }
        }

        // A sequence line's bytes are checked as they are normalised; a header's here, once.
        auto line = reader_.read_line_unchecked();
        if (!line)
            return stop(std::move(line).error());
        if (!*line) {
            done_ = true;
            break;
        }
        if (starts_with(**line, '>')) {
            if (SequenceReader::has_non_ascii(**line))
                return stop(reader_.non_ascii_error());
            reader_.unread_checked_line();
            break;
        }
        sequence.append(**line);
        if (sequence.failed)
            return stop(reader_.non_ascii_error());
    }
    continues_ = false;
    reader_.count_record();
    return false;
}

SequenceStatus StreamingSequenceSource::read_piece(std::string& piece, std::size_t limit) {
    if (!continues_) {
        piece.clear();
        return false;
    }
    return fasta_bases(piece, limit);
}

std::expected<void, SequenceReadError> StreamingSequenceSource::skip_rest() {
    std::string rest;
    while (continues_) {
        if (auto more = fasta_bases(rest, std::size_t{1} << 20); !more)
            return std::unexpected(std::move(more).error());
    }
    return {};
}

SequenceItem StreamingSequenceSource::next_fastq(SequenceRecord&& spare) {
    auto header = take_line();
    if (!header)
        return std::unexpected(std::move(header).error());
    if (!*header) {
        done_ = true;
        return end_of_source();
    }
    if (!starts_with(**header, '@')) {
        // Resynchronise on the next header; the lines in between are discarded.
        for (;;) {
            auto line = reader_.read_line();
            if (!line)
                return fail(std::move(line).error());
            if (!*line) {
                done_ = true;
                break;
            }
            if (starts_with(**line, '@')) {
                reader_.unread_line();
                break;
            }
        }
        reader_.count_record();
        return std::unexpected(reader_.error("FASTQ record does not start with '@'"));
    }
    assign_record_id(spare.id, (*header)->substr(1), reader_.record_count() + 1);

    Normalizer sequence(spare.sequence);
    for (;;) {
        auto line = reader_.read_line();
        if (!line)
            return fail(std::move(line).error());
        if (!*line) {
            reader_.count_record();
            return fail(reader_.error("FASTQ record is truncated before '+'"));
        }
        if (starts_with(**line, '+'))
            break;
        sequence.append(**line);
    }

    // The quality part ends by length, so its lines may begin with "@" or "+".
    const std::uint64_t expected = sequence.non_blank;
    if (expected > 0) {
        std::uint64_t total = 0;
        while (total < expected) {
            auto line = reader_.read_line();
            if (!line)
                return fail(std::move(line).error());
            if (!*line) {
                reader_.count_record();
                return fail(reader_.error("FASTQ quality is truncated"));
            }
            total = saturating_add(total, (*line)->size());
        }
        reader_.count_record();
        if (total > expected)
            return std::unexpected(reader_.error("FASTQ quality length " + std::to_string(total)
                                                 + " does not match sequence length "
                                                 + std::to_string(expected)));
    } else {
        reader_.count_record();
    }
    if (sequence.failed)
        return std::unexpected(
            SequenceReadError{.message = non_ascii_sequence_message(reader_.name()),
                              .line = reader_.line_count(),
                              .recoverable = true});
    return std::optional<SequenceRecord>(std::move(spare));
}

SequenceItem StreamingSequenceSource::next_raw(SequenceRecord&& spare) {
    Normalizer sequence(spare.sequence);
    if (pending_) {
        sequence.append(*pending_);
        pending_.reset();
    }
    for (;;) {
        auto line = reader_.read_line();
        if (!line)
            return fail(std::move(line).error());
        if (!*line)
            break;
        sequence.append(**line);
    }
    done_ = true;
    if (sequence.failed)
        return std::unexpected(
            SequenceReadError{.message = non_ascii_sequence_message(reader_.name()),
                              .line = reader_.line_count(),
                              .recoverable = true});
    spare.id = default_id_;
    return std::optional<SequenceRecord>(std::move(spare));
}

SequenceStatus StreamingSequenceSource::read_other_into(SequenceRecord& record, std::size_t limit) {
    if (continues_) {
        if (auto skipped = skip_rest(); !skipped)
            return std::unexpected(std::move(skipped).error());
    }
    if (done_)
        return false;
    if (format_ == SequenceFormat::fasta)
        return fasta_into(record, limit);
    return moved_into(next(std::move(record)), record);
}

SequenceStatus SequenceSource::read_inline_into(SequenceRecord& record) {
    return moved_into(std::get<InlineSequenceSource>(source_).next(), record);
}

SequenceStatus SequenceSource::read_piece(std::string& piece, std::size_t limit) {
    if (auto* streaming = std::get_if<StreamingSequenceSource>(&source_))
        return streaming->read_piece(piece, limit);
    piece.clear();
    return false;
}

SequenceItem SequenceSource::next(SequenceRecord spare) {
    if (auto* streaming = std::get_if<StreamingSequenceSource>(&source_))
        return streaming->next(std::move(spare));
    return std::get<InlineSequenceSource>(source_).next();
}

Result<SequenceSource> open_sequence_source(std::optional<std::string_view> inline_value,
                                            std::optional<std::string_view> file,
                                            std::string_view name) {
    return open_source(inline_value, file, name, nullptr);
}

Result<SequenceSource> open_sequence_source(std::optional<std::string_view> inline_value,
                                            std::optional<std::string_view> file,
                                            std::string_view name, std::istream& standard_input) {
    return open_source(inline_value, file, name, &standard_input);
}

std::string parse_record_id(std::string_view header, std::uint64_t number) {
    std::string id;
    assign_record_id(id, header, number);
    return id;
}

std::string raw_id(std::string_view path, std::string_view name) {
    std::filesystem::path file(path);
    if (has_gz_extension(file))
        file = file.stem();
    std::string stem = file.stem().string();
    if (stem.empty())
        return std::string(name);
    return stem;
}

Result<std::string> normalize_sequence(std::string_view bytes, std::string_view name) {
    std::string sequence;
    Normalizer normalizer(sequence);
    normalizer.append(bytes);
    if (normalizer.failed)
        return std::unexpected(non_ascii_sequence_message(name));
    return sequence;
}

}  // namespace rux_dp
