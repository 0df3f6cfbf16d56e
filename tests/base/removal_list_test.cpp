#include "rux_dp/base/removal_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/scratch_directory.hpp"

namespace rux_dp {
namespace {

namespace fs = std::filesystem;

// What a signal handler removes: listed files, then listed directories once emptied; nothing
// released, and nothing unlisted.
TEST(RemovalList, RemovesListedFilesThenDirectoriesOnly) {
    rux_test::ScratchDirectory scratch;
    const fs::path dir = scratch.path() / "store";
    fs::create_directory(dir);
    const fs::path file = dir / "data";
    const fs::path released = scratch.path() / "released";
    const fs::path unlisted = scratch.path() / "unlisted";
    for (const fs::path& path : {file, released, unlisted})
        std::ofstream(path) << "x";

    // The directory is listed before its file, as a store does; removal still empties it first.
    RemovalList::Entry listed_dir(dir);
    RemovalList::Entry listed_file(file);
    RemovalList::Entry listed_released(released);
    listed_released.release();
    RemovalList::Entry moved(std::move(listed_file));
    RemovalList::remove_all();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(released));
    EXPECT_TRUE(fs::exists(unlisted));
}

// A full table lists nothing more, and released slots are used again.
TEST(RemovalList, FullTableListsNothingMoreAndSlotsAreReused) {
    rux_test::ScratchDirectory scratch;
    std::vector<RemovalList::Entry> entries;
    for (int i = 0; i < RemovalList::capacity; ++i)
        entries.emplace_back(scratch.path() / ("f" + std::to_string(i)));
    const fs::path extra = scratch.path() / "extra";
    std::ofstream(extra) << "x";
    {
        RemovalList::Entry unlisted(extra);
        RemovalList::remove_all();
        EXPECT_TRUE(fs::exists(extra));
    }
    entries.pop_back();
    RemovalList::Entry listed(extra);
    RemovalList::remove_all();
    EXPECT_FALSE(fs::exists(extra));
}

}  // namespace
}  // namespace rux_dp
