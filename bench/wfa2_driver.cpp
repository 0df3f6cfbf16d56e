// WFA2-lib as a whole program, to time against `rux-align solve` on the same FASTA files: reads
// the queries and targets (the pair k is the k-th record of each file), aligns each pair end to
// end with one of WFA2's exact distances (no heuristic, high memory mode) and writes one line per
// pair: the edit distance, or WFA2's score under the gap model (minus the penalty; with --match,
// the score with the match bonus), and with alignments its CIGAR. Built with the peer benchmarks
// where WFA2-lib is installed.
//
//   wfa2_driver [--score] [--model edit|gap-linear|gap-affine] [--match A] [--mismatch X]
//               [--indel I] [--gap-open O] [--gap-extend E] QUERY.fa TARGET.fa > OUT.txt
//
// Penalties are positive, as WFA2 takes them (its own defaults: x 4, i 2; x 4, o 6, e 2); --match
// A > 0 is a bonus per match, given to WFA2 as its match -A. A gap of k costs k·i (gap-linear) or
// o + k·e (gap-affine). bench/README.md maps them onto rux-align's scorings.
//
// Generate the files with edit_pairs_fasta (beside this program).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// The options; penalties positive as WFA2 takes them.
struct Settings {
    bool score_only = false;
    std::string model = "edit";
    int match = 0;
    int mismatch = 4;
    int indel = 2;
    int gap_open = 6;
    int gap_extend = 2;
    const char* queries = nullptr;
    const char* targets = nullptr;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: wfa2_driver [--score] [--model edit|gap-linear|gap-affine] [--match A]\n"
                 "                   [--mismatch X] [--indel I] [--gap-open O] [--gap-extend E]\n"
                 "                   QUERY.fa TARGET.fa\n");
    std::exit(2);
}

int number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1'000'000)
        usage();
    return static_cast<int>(value);
}

Settings parse(int argc, char** argv) {
    Settings settings;
    int positional = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        const auto value = [&]() -> const char* {
            if (k + 1 >= argc)
                usage();
            return argv[++k];
        };
        if (arg == "--score") {
            settings.score_only = true;
        } else if (arg == "--model") {
            settings.model = value();
        } else if (arg == "--match") {
            settings.match = number(value());
        } else if (arg == "--mismatch") {
            settings.mismatch = number(value());
        } else if (arg == "--indel") {
            settings.indel = number(value());
        } else if (arg == "--gap-open") {
            settings.gap_open = number(value());
        } else if (arg == "--gap-extend") {
            settings.gap_extend = number(value());
        } else if (positional == 0) {
            settings.queries = argv[k];
            ++positional;
        } else if (positional == 1) {
            settings.targets = argv[k];
            ++positional;
        } else {
            usage();
        }
    }
    if (positional != 2)
        usage();
    return settings;
}

// The aligners whose destructors WFA2 leaves public; one is made.
struct Aligners {
    std::optional<wfa::WFAlignerEdit> edit;
    std::optional<wfa::WFAlignerGapLinear> linear;
    std::optional<wfa::WFAlignerGapAffine> affine;
};

wfa::WFAligner& make_aligner(const Settings& s, Aligners& made) {
    const auto scope = s.score_only ? wfa::WFAligner::Score : wfa::WFAligner::Alignment;
    const auto memory = wfa::WFAligner::MemoryHigh;
    if (s.model == "edit" && s.match == 0)
        return made.edit.emplace(scope, memory);
    if (s.model == "gap-linear")
        return made.linear.emplace(-s.match, s.mismatch, s.indel, scope, memory);
    if (s.model == "gap-affine")
        return made.affine.emplace(-s.match, s.mismatch, s.gap_open, s.gap_extend, scope, memory);
    usage();
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    const bool score_only = settings.score_only;
    FastaReader queries(settings.queries);
    FastaReader targets(settings.targets);
    Aligners made;
    wfa::WFAligner& aligner = make_aligner(settings, made);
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
        // WFA2 reports minus the penalty, or with a match bonus the score: rux-align's objective
        // in both cases. The edit distance is written as the distance.
        const int score = aligner.getAlignmentScore();
        line = std::to_string(settings.model == "edit" && score < 0 ? -score : score);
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
