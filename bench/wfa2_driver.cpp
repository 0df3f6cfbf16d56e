// WFA2-lib as a whole program, to time against `rux-align solve` on the same FASTA files: reads
// the queries and targets (the pair k is the k-th record of each file), aligns each pair end to
// end with WFA2's exact edit distance (no heuristic) and writes one line per pair: the distance,
// and with alignments its CIGAR. Built with the peer benchmarks where WFA2-lib is installed.
//
//   wfa2_driver [--score] QUERY.fa TARGET.fa > OUT.txt
//
// Generate the files with edit_pairs_fasta (beside this program).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <bindings/cpp/WFAligner.hpp>

namespace {

// The next FASTA record's sequence (lines after the header joined), or false at the end.
class FastaReader {
public:
    explicit FastaReader(const char* path) : file_(std::fopen(path, "rb")) {
        if (file_ == nullptr) {
            std::fprintf(stderr, "wfa2_driver: cannot open %s\n", path);
            std::exit(2);
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    }
    ~FastaReader() { std::fclose(file_); }
    FastaReader(const FastaReader&) = delete;
    FastaReader& operator=(const FastaReader&) = delete;

    bool next(std::string& sequence) {
        sequence.clear();
        // Skip to the next header.
        while (!at_header_) {
            if (!read_line())
                return false;
            at_header_ = !line_.empty() && line_[0] == '>';
        }
        at_header_ = false;
        while (read_line()) {
            if (!line_.empty() && line_[0] == '>') {
                at_header_ = true;
                break;
            }
            sequence += line_;
        }
        return true;
    }

private:
    bool read_line() {
        const ssize_t n = getline(&buffer_, &capacity_, file_);
        if (n < 0)
            return false;
        std::size_t length = static_cast<std::size_t>(n);
        while (length > 0 && (buffer_[length - 1] == '\n' || buffer_[length - 1] == '\r'))
            --length;
        line_ = std::string_view(buffer_, length);
        return true;
    }

    std::FILE* file_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::string_view line_;
    bool at_header_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    bool score_only = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--score") == 0) {
        score_only = true;
        first = 2;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: wfa2_driver [--score] QUERY.fa TARGET.fa\n");
        return 2;
    }
    FastaReader queries(argv[first]);
    FastaReader targets(argv[first + 1]);
    wfa::WFAlignerEdit aligner(score_only ? wfa::WFAligner::Score : wfa::WFAligner::Alignment,
                               wfa::WFAligner::MemoryHigh);
    aligner.setHeuristicNone();
    std::string query;
    std::string target;
    std::string line;
    while (queries.next(query)) {
        if (!targets.next(target)) {
            std::fprintf(stderr, "wfa2_driver: fewer targets than queries\n");
            return 1;
        }
        if (aligner.alignEnd2End(query.data(), static_cast<int>(query.size()), target.data(),
                                 static_cast<int>(target.size()))
            != wfa::WFAligner::StatusSuccessful) {
            std::fprintf(stderr, "wfa2_driver: alignment failed\n");
            return 1;
        }
        const int score = aligner.getAlignmentScore();
        line = std::to_string(score < 0 ? -score : score);
        if (!score_only) {
            char* operations = nullptr;
            int length = 0;
            aligner.getAlignmentCigar(&operations, &length);
            line += '\t';
            line.append(operations, static_cast<std::size_t>(length));
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (targets.next(target)) {
        std::fprintf(stderr, "wfa2_driver: more targets than queries\n");
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
