// The yardstick of a store build as a whole process: reads FASTA files as the sequence store
// reads them (every record parsed and normalised, a long record's sequence in pieces), stores
// nothing, and prints the records and bases read.
//   read_as_store FILE...            the reading alone
//   read_as_store --facts FILE...    plus each sequence's SHA-256 (two at a time, a long one in
//                                    pieces) and symbol set, on the same thread: the work a build
//                                    cannot skip, before any write
// Compare with `cat FILE... > /dev/null` and with the store alone (`rux-align verify` of an empty
// PAF file against the same files).
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"
#include "rux_dp/sequence_store/record_feed.hpp"
#include "rux_dp/sequence_store/symbol_scan.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace rux_dp;

struct Totals {
    std::uint64_t records = 0;
    std::uint64_t bases = 0;
    std::uint64_t facts = 0;  // folded from the digests and sets, so that none is skipped
};

bool read_file(const char* path, bool facts, Totals& totals) {
    auto source = open_sequence_source(std::nullopt, path, "query");
    if (!source) {
        std::fprintf(stderr, "%s\n", source.error().c_str());
        return false;
    }
    SequenceRecord record;
    SequenceRecord held;  // the record waiting for a second one to be hashed with
    bool holding = false;
    std::string piece;
    SymbolScanner scanner;
    for (;;) {
        const SequenceStatus status = source->read_into(record, RecordFeed::piece_bytes);
        if (!status) {
            std::fprintf(stderr, "%s (line %llu)\n", status.error().message.c_str(),
                         static_cast<unsigned long long>(status.error().line));
            return false;
        }
        if (!*status)
            break;
        ++totals.records;
        totals.bases += record.sequence.size();
        if (source->record_continues()) {
            Sha256Stream stream;
            SymbolSet symbols;
            if (facts) {
                stream.add(record.sequence);
                symbols = scan_symbols(record.sequence);
            }
            for (bool more = true; more;) {
                const SequenceStatus next = source->read_piece(piece, RecordFeed::piece_bytes);
                if (!next) {
                    std::fprintf(stderr, "%s\n", next.error().message.c_str());
                    return false;
                }
                more = *next;
                totals.bases += piece.size();
                if (facts) {
                    stream.add(piece);
                    symbols = symbols | scan_symbols(piece);
                }
            }
            if (facts)
                totals.facts += stream.finish()[0] + symbols.words[1];
            continue;
        }
        if (!facts)
            continue;
        totals.facts += scanner.scan(record.sequence).words[1];
        if (holding)
            totals.facts += sha256_pair(held.sequence, record.sequence)[1][0];
        else
            std::swap(held, record);
        holding = !holding;
    }
    if (holding)
        totals.facts += sha256(held.sequence)[0];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool facts = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--facts") == 0) {
        facts = true;
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: read_as_store [--facts] FILE...\n");
        return 2;
    }
    Totals totals;
    for (int k = first; k < argc; ++k)
        if (!read_file(argv[k], facts, totals))
            return 1;
    std::printf("records %llu bases %llu facts %llu\n",
                static_cast<unsigned long long>(totals.records),
                static_cast<unsigned long long>(totals.bases),
                static_cast<unsigned long long>(totals.facts));
    return 0;
}
