/*
 * Creates a uniquely named directory and owns it: the directory is removed when the owner is
 * destroyed, when a move assignment replaces it, or never for a moved-from value, whose path is
 * cleared. Creation fills an "XXXXXX" pattern through `mkdtemp`, and the constructor puts the path
 * on the removal list.
 */
#include "rux_dp/sequence_store/temporary_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace rux_dp {

Result<TemporaryDirectory> TemporaryDirectory::create(const std::filesystem::path& parent,
                                                      std::string_view prefix) {
    // An empty parent would silently mean the working directory.
    if (parent.empty())
        return std::unexpected(std::error_code(ENOENT, std::generic_category()).message());
    // For example, parent "/tmp" and prefix "rux-" give "/tmp/rux-XXXXXX", whose last six
    // characters `mkdtemp` replaces in place.
    const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // `mkdtemp` writes into its argument, so it needs a writable, NUL-terminated copy rather than
    // the string's own buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Stays alive through `mkdtemp` and through the constructor in the return that lists the path.
    const RemovalList::Deferral deferral;
    if (::mkdtemp(name.data()) == nullptr)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return TemporaryDirectory(std::filesystem::path(name.data()));
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::move(other.path_)), listed_(std::move(other.listed_)) {
    // The path is cleared explicitly, so the source's destructor finds it empty and removes
    // nothing.
    other.path_.clear();
}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
    if (this != &other) {
        // This object's own directory is deleted before it takes over the other one's.
        remove();
        path_ = std::move(other.path_);
        listed_ = std::move(other.listed_);
        other.path_.clear();
    }
    return *this;
}

TemporaryDirectory::~TemporaryDirectory() {
    remove();
}

void TemporaryDirectory::remove() noexcept {
    // An empty path means a moved-from or already removed value; clearing it below makes repeated
    // calls do nothing.
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    listed_.release();
    path_.clear();
}

}  // namespace rux_dp
