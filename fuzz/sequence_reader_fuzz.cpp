// Sequence inputs (FASTA, FASTQ, raw, gzip): every input ends in records, an error or the end.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rux_dp/sequence_io/sequence_source.hpp"

namespace {

// A private file for inputs that must come from a path (gzip is chosen by the ".gz" name).
const std::string& scratch_file() {
    static const std::string path = [] {
        static std::string directory = "/tmp/rux-fuzz-sequences-XXXXXX";
        if (::mkdtemp(directory.data()) == nullptr)
            std::abort();
        std::atexit([] {
            ::unlink((directory + "/input.fa.gz").c_str());
            ::rmdir(directory.c_str());
        });
        return directory + "/input.fa.gz";
    }();
    return path;
}

void drain(rux_dp::SequenceSource& source) {
    // An error may be followed by more records; the end is final. The bound only guards the
    // fuzzer against a source that never ends, which would be a finding of its own.
    for (int i = 0; i < 1'000'000; ++i) {
        auto item = source.next();
        if (item && !item->has_value())
            return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        std::istringstream input(bytes);
        auto source = rux_dp::open_sequence_source(std::nullopt, "-", "query", input);
        if (source)
            drain(*source);
        return 0;
    }
    std::ofstream(scratch_file(), std::ios::binary | std::ios::trunc) << bytes;
    auto source = rux_dp::open_sequence_source(std::nullopt, scratch_file(), "query");
    if (source)
        drain(*source);
    return 0;
}
