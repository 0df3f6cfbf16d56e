#include "rux_align/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_directory.hpp"

namespace rux_align {
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What reaches the file always ends at a line end, however the pieces cut the lines (as the JSON
// framing and the SAM copy do), so an interrupted run never leaves a half-written line; a line
// longer than the buffer still arrives whole; and the bytes are exactly the pieces.
TEST(Writer, WritesWholeLinesOnlyAndEveryByte) {
    rux_test::ScratchDirectory scratch;
    const auto path = scratch.path() / "out";
    auto writer = Writer::create(path.string());
    ASSERT_TRUE(writer) << writer.error();
    std::string expected;
    const auto push = [&](const std::string& piece, bool whole_lines = true) {
        ASSERT_TRUE(writer->write_all(piece));
        expected += piece;
        const std::string on_disk = slurp(path);
        if (whole_lines) {
            EXPECT_TRUE(on_disk.empty() || on_disk.back() == '\n') << on_disk.size();
        }
        EXPECT_EQ(on_disk, expected.substr(0, on_disk.size()));
    };
    for (int i = 0; i < 400; ++i) {
        push(i == 0 ? "[\n" : ",\n");
        push("{\"record\":" + std::string(40 + i % 90, 'x') + "}");
    }
    std::string chunk;
    while (chunk.size() < 3 * Writer::buffer_size)
        chunk += "q\t0\tt\t1\t255\t4=\t*\t0\t0\tACGT\t*\n";
    push(chunk.substr(0, chunk.size() - 7));
    push(chunk.substr(chunk.size() - 7).append(2 * Writer::buffer_size, 'L'), false);
    push("\n]\n", false);  // completes the long line in the buffer; the flush writes it
    ASSERT_TRUE(writer->flush());
    EXPECT_EQ(slurp(path), expected);
}

// A record and its line end are appended in one go only when both fit the buffer; otherwise
// nothing is appended and the caller's `write_all` keeps the lines whole. Around the last byte of
// the buffer, either way, the file gets exactly the bytes in order.
TEST(Writer, AppendsALineOnlyWhenItFitsTheBufferWhole) {
    const std::string line(300, 'r');
    for (const int room_left : {-1, 0, 1}) {  // bytes to spare after the line and its end
        rux_test::ScratchDirectory scratch;
        const auto path = scratch.path() / "out";
        auto writer = Writer::create(path.string());
        ASSERT_TRUE(writer) << writer.error();
        const std::string filler =
            std::string(Writer::buffer_size - line.size() - 2 - room_left, 'f') + "\n";
        ASSERT_TRUE(writer->write_all(filler));
        const bool appended = writer->append_line(line);
        EXPECT_EQ(appended, room_left >= 0) << room_left;
        if (!appended) {
            EXPECT_EQ(slurp(path), "");
            ASSERT_TRUE(writer->write_all(line));
            ASSERT_TRUE(writer->write_all("\n"));
        }
        ASSERT_TRUE(writer->flush());
        EXPECT_TRUE(writer->append_line("next"));  // an emptied buffer has room again
        ASSERT_TRUE(writer->flush());
        EXPECT_EQ(slurp(path), filler + line + "\nnext\n") << room_left;
        Writer moved = std::move(*writer);
        EXPECT_FALSE(writer->append_line("x"));  // released: nothing is taken
    }
}

// Creating an output truncates a file that holds bytes and keeps an empty one as it is (while
// still marking it modified); the writes then land at the start either way.
TEST(Writer, CreateStartsEveryOutputEmpty) {
    for (const char* before :
         std::initializer_list<const char*>{"", "old bytes\nmore\n", nullptr}) {
        rux_test::ScratchDirectory scratch;
        const auto path = scratch.path() / "out";
        if (before != nullptr) {
            std::ofstream(path, std::ios::binary) << before;
            const timespec epoch[2] = {{.tv_sec = 0, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), epoch, 0), 0);
        }
        {
            auto writer = Writer::create(path.string());
            ASSERT_TRUE(writer) << writer.error();
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_size, 0);
            EXPECT_NE(status.st_mtim.tv_sec, 0);
            ASSERT_TRUE(writer->write_all("new\n"));
        }
        EXPECT_EQ(slurp(path), "new\n");
    }
    EXPECT_TRUE(Writer::create("/dev/null"));  // not a regular file: nothing to truncate
}

}  // namespace
}  // namespace rux_align
