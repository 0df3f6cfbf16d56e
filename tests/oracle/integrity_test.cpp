/*
 * Tests the SHA-256 helpers and the integrity fingerprint of alignment records. The one-shot,
 * streaming and two-message digests are checked against fixed vectors and against each other over
 * many lengths and start offsets. The fingerprint tests take shared sample records and seal them
 * with integrity_for. They then check which members move the digest and that verify_integrity
 * still accepts a record after it is rewritten as reordered JSON and read back. They also check
 * which fingerprints give a false verdict and which give an error.
 */
#include "rux_dp/oracle/integrity.hpp"

#include "rux_dp/oracle/json_reader.hpp"
#include "rux_dp/oracle/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "support/sample_records.hpp"

namespace rux_dp {
namespace {

using test::full_record;
using test::minimal_record;

TEST(Sha256Hex, KnownVectors) {
    // FIPS 180-4 examples (NIST CSRC "SHA256.pdf") and the digest of the empty input.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes, too long for its padding to fit in one 64-byte block, so it
    // exercises the two-block padding path.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes is exactly 15625 blocks of 64, so the padding needs a whole extra block of
    // its own.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Draws one 64-bit value per byte and keeps only what the char conversion leaves, so any byte
// value can appear. The same size and seed always give the same string.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

// `sha256_pair` (on the SHA instructions where the processor has them) against OpenSSL's digest
// of each message alone.
void expect_pair_matches_openssl(std::string_view first, std::string_view second) {
    // Both digests come from a single sha256_pair call, and each must equal the single-message
    // sha256 of its own input. The streamed sizes say which pair failed.
    const std::array<Sha256Digest, 2> digests = sha256_pair(first, second);
    ASSERT_EQ(digests[0], sha256(first)) << first.size() << " with " << second.size();
    ASSERT_EQ(digests[1], sha256(second)) << second.size() << " with " << first.size();
}

// Two hundred rounds, each fed to a fresh stream in pieces, with the split differing from round to
// round.
TEST(Sha256Stream, PiecesDigestAsTheirJoinedBytes) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 200; ++round) {
        // The length is 0 to 699, so some rounds finish a stream that was never given any bytes.
        const std::string bytes = random_bytes(rng() % 700, rng());
        Sha256Stream stream;
        // Pieces of every size from empty to past a block, in random order of sizes.
        for (std::size_t at = 0; at < bytes.size();) {
            // A draw of 0 adds an empty piece and leaves at unchanged, and the next draw
            // continues. The min keeps the last piece inside the string.
            const std::size_t size = std::min<std::size_t>(rng() % 150, bytes.size() - at);
            stream.add(std::string_view(bytes).substr(at, size));
            at += size;
        }
        // finish returns raw digest bytes, which sha256_text renders as hex so they can be
        // compared with the one-shot hex of the whole string.
        EXPECT_EQ(sha256_text(stream.finish()), sha256_hex(bytes)) << bytes.size();
    }
}

// 301 × 301 = 90601 pairs in all.
TEST(Sha256Pair, AgreesWithOpenSslForEveryPairOfLengthsUpTo300) {
    // Every length through the one- and two-block paddings and five block boundaries, each
    // against every other (so the two messages run out of blocks at different times), random
    // bytes of all 256 values, starting at addresses of every alignment.
    const std::string bytes = random_bytes(320, 23);
    // Start offsets are first % 16 (0 to 15) and 1 + second % 19 (1 to 19). For first = second =
    // 300 the slices are [12, 312) and [16, 316), both inside the 320 bytes.
    for (std::size_t first = 0; first <= 300; ++first) {
        for (std::size_t second = 0; second <= 300; ++second) {
            // The helper's ASSERTs only return from the helper, so this wrapper is what stops both
            // loops at the first pair that differs.
            ASSERT_NO_FATAL_FAILURE(expect_pair_matches_openssl(
                std::string_view(bytes).substr(first % 16, first),
                std::string_view(bytes).substr(1 + second % 19, second)));
        }
    }
}

TEST(Sha256Pair, AgreesWithOpenSslOnLargeMessagesAndKnownVectors) {
    // One MiB plus 64 spare bytes, so each slice below can start a few bytes in and still fit. The
    // furthest end is 0 + (1 << 20) + 63.
    const std::string large = random_bytes((1U << 20) + 64, 24);
    const std::string_view view(large);
    // Each pair mixes long and short messages, or two long ones, with different remainders mod 64,
    // so the two messages finish their blocks at different points.
    expect_pair_matches_openssl(view.substr(1, (1U << 20) + 1), view.substr(0, 5));
    expect_pair_matches_openssl(view.substr(3, 57), view.substr(7, (1U << 20) + 55));
    expect_pair_matches_openssl(view.substr(0, (1U << 20) + 63), view.substr(5, (1U << 20) + 7));
    expect_pair_matches_openssl(view.substr(2, 10007), view.substr(9, 10000));

    // The same two vectors as KnownVectors, run through the pair path and its hex form: one long
    // message and one short one.
    const std::array<std::string, 2> hex = sha256_hex_pair(std::string(1000000, 'a'), "abc");
    EXPECT_EQ(hex[0], "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex[1], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Pair, SourceDigestsKeepARecordedDigestAndHashTheRest) {
    // A stored sequence's recorded digest is taken as it is (here deliberately not its bytes'),
    // so a mix of stored and plain sequences must not be hashed as a pair.
    const std::string recorded(64, '7');
    // The bytes are a string literal, and the owner argument is an unrelated shared int. Only the
    // recorded digest matters here.
    const SourceSequence stored =
        SourceSequence::borrowed("ACGT", std::make_shared<int>(0), recorded, SymbolSet{});
    const SourceSequence plain("GATTACA");
    const std::string plain_hex = sha256_hex("GATTACA");
    // The stored side yields its recorded text in either position, while the plain side is hashed.
    EXPECT_EQ(source_sha256_pair(stored, plain), (std::array<std::string, 2>{recorded, plain_hex}));
    EXPECT_EQ(source_sha256_pair(plain, stored), (std::array<std::string, 2>{plain_hex, recorded}));
    // A literal on the second side is hashed like a plain sequence, so both entries are computed
    // digests.
    EXPECT_EQ(source_sha256_pair(plain, "ACGT"),
              (std::array<std::string, 2>{plain_hex, sha256_hex("ACGT")}));
}

// Metrics and integrity are filled with arbitrary values to show that neither they nor record_type
// appear in the fingerprint text.
TEST(Integrity, FingerprintTextLeavesOutRecordTypeMetricsAndIntegrity) {
    AlignmentRecord record = minimal_record();
    record.metrics = Metrics{.elapsed_ms = 3, .work_cells = 6};
    record.integrity = IntegrityFingerprint{
        .version = "x", .hash_algorithm = "y", .deterministic_fields_sha256 = "z"};
    // Compact JSON with no spaces and members in a fixed order. Absent optional members such as
    // commit, trace, detail and reason are left out entirely rather than written as null.
    const std::string expected =
        R"({"schema_version":"rux-align.v2",)"
        R"("producer":{"name":"rux-align","version":"0.2.0-alpha.2","backend":"bit-parallel"},)"
        R"("pair":{"index":0,"query":{"id":"q","length":2,"sha256":"aa"},)"
        R"("target":{"id":"t","length":1,"sha256":"bb"}},)"
        R"("problem":{"mode":"edit-distance","scoring":{"kind":"edit-distance"}},)"
        R"("alignment":{"objective":{"kind":"distance","value":1}},)"
        R"("verification":{"level":"structure","status":"verified",)"
        R"("checks":[{"name":"structure","passed":true}]}})";
    EXPECT_EQ(fingerprint_text(record), expected);

    // The version and algorithm are fixed strings, and the digest is sha256_hex of exactly the
    // text checked above.
    const auto fingerprint = integrity_for(record);
    ASSERT_TRUE(fingerprint) << fingerprint.error();
    EXPECT_EQ(fingerprint->version, "rux-align.integrity.v1");
    EXPECT_EQ(fingerprint->hash_algorithm, "sha256");
    EXPECT_EQ(fingerprint->deterministic_fields_sha256, sha256_hex(expected));
}

// When integrity_for fails, this records a non-fatal failure and returns an empty string, so the
// calling test can carry on with its comparisons.
std::string digest_of(const AlignmentRecord& record) {
    const auto fingerprint = integrity_for(record);
    EXPECT_TRUE(fingerprint) << fingerprint.error();
    return fingerprint ? fingerprint->deterministic_fields_sha256 : std::string();
}

// Changing metrics values, dropping metrics, changing record_type and dropping integrity all leave
// the digest unchanged.
TEST(Integrity, RunDependentMembersDoNotCount) {
    const AlignmentRecord base = full_record();
    const std::string digest = digest_of(base);
    AlignmentRecord changed = base;
    changed.metrics->elapsed_ms = 99.5;
    changed.metrics->work_cells = 1;
    EXPECT_EQ(digest_of(changed), digest);
    changed.metrics.reset();
    changed.record_type = "verification";
    changed.integrity.reset();
    EXPECT_EQ(digest_of(changed), digest);
}

// Each change is applied to a fresh copy of base. These changes imply facts about full_record. It
// has a commit, at least two checks, a trace with operations and affine scoring (std::get would
// throw otherwise). Its pair index is nonzero, its status is not verified and its strand is unset.
// The digest also tells an absent strand from an explicit forward one, and absent operations from
// an empty list.
TEST(Integrity, EveryDeterministicChangeCounts) {
    const AlignmentRecord base = full_record();
    const std::string digest = digest_of(base);
    const std::pair<const char*, std::function<void(AlignmentRecord&)>> changes[] = {
        {"commit", [](AlignmentRecord& r) { r.producer.commit->back() = '8'; }},
        {"no commit", [](AlignmentRecord& r) { r.producer.commit.reset(); }},
        {"backend", [](AlignmentRecord& r) { r.producer.backend += "x"; }},
        {"check detail", [](AlignmentRecord& r) { r.verification.checks[1].detail = "other"; }},
        {"cigar",
         [](AlignmentRecord& r) { r.alignment.trace->cigar = *Cigar::parse("1=1I1X1D2="); }},
        {"operations removed", [](AlignmentRecord& r) { r.alignment.trace->operations.reset(); }},
        {"operations emptied", [](AlignmentRecord& r) { r.alignment.trace->operations->clear(); }},
        {"schema version", [](AlignmentRecord& r) { r.schema_version = "rux-align.v3"; }},
        {"pair index", [](AlignmentRecord& r) { r.pair.index = 0; }},
        {"gap",
         [](AlignmentRecord& r) { std::get<AffineScoring>(r.problem.scoring).gap_open = -6; }},
        {"objective", [](AlignmentRecord& r) { r.alignment.objective.value += 1; }},
        {"reverse strand", [](AlignmentRecord& r) { r.alignment.strand = Strand::reverse; }},
        {"explicit forward strand",
         [](AlignmentRecord& r) { r.alignment.strand = Strand::forward; }},
        {"status",
         [](AlignmentRecord& r) { r.verification.status = VerificationStatus::verified; }},
    };
    for (const auto& [name, change] : changes) {
        // Labels any failing expectation with the change that caused it.
        SCOPED_TRACE(name);
        AlignmentRecord changed = base;
        change(changed);
        EXPECT_NE(digest_of(changed), digest);
    }
}

// Dereferences integrity_for's result without checking, so the record must fingerprint
// successfully. Setting integrity afterwards leaves the digest valid, because integrity is outside
// the fingerprint.
AlignmentRecord sealed(AlignmentRecord record) {
    record.integrity = *integrity_for(record);
    return record;
}

TEST(Integrity, VerifiesAfterReadingAnyEquivalentText) {
    const AlignmentRecord record = sealed(minimal_record());
    const auto direct = verify_integrity(record);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_TRUE(*direct);

    // The same record with its members reordered, nulls for absent members and some whitespace.
    const std::string text =
        R"({"integrity":{"deterministic_fields_sha256":")"
        + record.integrity->deterministic_fields_sha256
        + R"(","hash_algorithm":"sha256","version":"rux-align.integrity.v1"},)"
          R"( "metrics" : null, "record_type":"alignment","schema_version":"rux-align.v2",)"
          R"("verification":{"checks":[{"passed":true,"name":"structure","detail":null}],)"
          R"("status":"verified","level":"structure","reason":null},)"
          R"("alignment":{"trace":null,"objective":{"value":1,"kind":"distance"}},)"
          R"("problem":{"scoring":{"kind":"edit-distance"},"mode":"edit-distance"},)"
          R"("pair":{"target":{"sha256":"bb","length":1,"id":"t"},)"
          R"("query":{"length":2,"id":"q","sha256":"aa"},"index":0},)"
          R"("producer":{"backend":"bit-parallel","version":"0.2.0-alpha.2","name":"rux-align",)"
          R"("commit":null}})";
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    const auto verdict = verify_integrity(*read);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_TRUE(*verdict);
}

// full_record fills the optional members that minimal_record leaves out, so the JSON writer and
// reader must agree on all of them.
TEST(Integrity, FullRecordSurvivesARoundTrip) {
    const AlignmentRecord record = sealed(full_record());
    const auto read = read_alignment_record(json_text(record));
    ASSERT_TRUE(read) << read.error();
    const auto verdict = verify_integrity(*read);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_TRUE(*verdict);
}

// verification.reason is part of the fingerprint, so changing it after sealing gives a false
// verdict rather than an error.
TEST(Integrity, MismatchIsAFalseVerdict) {
    AlignmentRecord record = sealed(full_record());
    record.verification.reason = "changed";
    auto verdict = verify_integrity(record);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_FALSE(*verdict);

    // Digests compare as text: the same digest in upper case does not match.
    record = sealed(full_record());
    // Only the hex letters a to f change case; the digits stay as they are.
    for (char& ch : record.integrity->deterministic_fields_sha256) {
        if (ch >= 'a' && ch <= 'f')
            ch = static_cast<char>(ch - 'a' + 'A');
    }
    verdict = verify_integrity(record);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_FALSE(*verdict);
}

// Errors are kept for fingerprints that cannot be checked at all. A fingerprint that can be
// checked but does not match gives a false verdict instead.
TEST(Integrity, UnusableFingerprintsAreErrors) {
    AlignmentRecord record = minimal_record();
    auto verdict = verify_integrity(record);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "record has no integrity fingerprint");

    record = sealed(minimal_record());
    record.integrity->version = "rux-align.integrity.v2";
    verdict = verify_integrity(record);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(),
              "unsupported integrity fingerprint version 'rux-align.integrity.v2'");

    // The version is checked before the algorithm.
    record.integrity->hash_algorithm = "md5";
    verdict = verify_integrity(record);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(),
              "unsupported integrity fingerprint version 'rux-align.integrity.v2'");

    record = sealed(minimal_record());
    // The algorithm name is compared exactly, so "SHA256" is rejected even though "sha256" is the
    // name integrity_for writes.
    record.integrity->hash_algorithm = "SHA256";
    verdict = verify_integrity(record);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "unsupported integrity hash algorithm 'SHA256'");
}

}  // namespace
}  // namespace rux_dp
