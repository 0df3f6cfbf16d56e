// The command line: any arguments end in a command, help or a usage message, never a crash.
// Arguments are the input's NUL-separated pieces.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "rux_align/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"rux-align"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    (void)rux_align::parse_command_line(static_cast<int>(words.size()), argv.data(), out, err);
    return 0;
}
