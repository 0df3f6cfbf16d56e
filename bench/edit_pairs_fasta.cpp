// Writes the peer table's batch pairs as two FASTA files, so whole programs (rux-align solve,
// wfa2_driver) can be timed on the very pairs the table uses:
//
//   edit_pairs_fasta PAIRS LENGTH PERCENT QUERY.fa TARGET.fa
//
// e.g. `edit_pairs_fasta 100000 150 5 query.fa target.fa`: 100,000 random 150-bp queries, each
// target the query with 5% edits (substitutions, insertions, deletions).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "edit_pairs.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: edit_pairs_fasta PAIRS LENGTH PERCENT QUERY.fa TARGET.fa\n");
        return 2;
    }
    const std::size_t pairs = std::strtoul(argv[1], nullptr, 10);
    const std::size_t length = std::strtoul(argv[2], nullptr, 10);
    const double rate = std::strtod(argv[3], nullptr) / 100.0;
    std::ofstream queries(argv[4], std::ios::binary);
    std::ofstream targets(argv[5], std::ios::binary);
    std::size_t k = 0;
    for (const auto& [query, target] : rux_bench::edit_pair_batch(pairs, length, rate)) {
        queries << ">q" << k << '\n' << query << '\n';
        targets << ">t" << k << '\n' << target << '\n';
        ++k;
    }
    queries.flush();
    targets.flush();
    if (!queries || !targets) {
        std::fprintf(stderr, "edit_pairs_fasta: cannot write the files\n");
        return 1;
    }
    return 0;
}
