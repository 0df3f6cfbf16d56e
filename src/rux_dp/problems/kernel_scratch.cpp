/*
 * Counts, trims and frees the buffers of a KernelScratch, and makes and drops the anonymous
 * mappings its tables use. One visitor, for_each_buffer, lists every vector and string of the
 * scratch, so capacity_bytes, trim and release all cover the same set. The three mappings are
 * handled apart from that list. map_table over-allocates by 2 MiB so that an aligned start lies
 * inside the mapping.
 */
#include "rux_dp/problems/kernel_scratch.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

namespace rux_dp {

namespace {

template <class Vector>
std::size_t bytes_of(const Vector& v) {
    return v.capacity() * sizeof(typename Vector::value_type);
}

// A string's own bytes only once they leave the string's inner buffer.
std::size_t bytes_of(const std::string& s) {
    // A default string's capacity is the size of its inner buffer, so only a capacity above it
    // means heap storage.
    return s.capacity() > std::string().capacity() ? s.capacity() : 0;
}

// Chunks of one buffer count as one: kept or released together.
std::size_t bytes_of(const std::vector<std::vector<std::int32_t>>& chunks) {
    // The outer vector's element headers count too, besides each chunk's storage.
    std::size_t total = chunks.capacity() * sizeof(std::vector<std::int32_t>);
    for (const auto& chunk : chunks)
        total += chunk.capacity() * sizeof(std::int32_t);
    return total;
}

// Applies `f` to every buffer of the scratch.
template <class Scratch, class F>
void for_each_buffer(Scratch& s, F&& f) {
    f(s.linear.table), f(s.linear.forward), f(s.linear.backward);
    f(s.linear.query), f(s.linear.target);
    f(s.pass16.profile), f(s.pass16.up), f(s.pass16.cur);
    f(s.pass32.profile), f(s.pass32.up), f(s.pass32.cur);
    f(s.whole_bits), f(s.whole_table), f(s.whole_row);
    f(s.block_diagonal), f(s.block_vertical), f(s.block_horizontal), f(s.block_reach);
    f(s.block_cells);
    f(s.row_bits);
    f(s.edit_trace.chunks), f(s.edit_trace.fronts), f(s.edit_trace.cells);
    f(s.edit_trace.runs), f(s.edit_trace.cigar);
    f(s.band_walk.optimal), f(s.band_walk.touched), f(s.band_walk.entries);
    f(s.band_walk.reach), f(s.band_walk.touched_reach), f(s.band_walk.pending);
    f(s.band_walk.stack), f(s.band_walk.lanes);
    auto& w = s.affine_band_walk;
    f(w.touched_reach), f(w.touched_optimal), f(w.touched_local), f(w.entries), f(w.entry);
    f(w.cut_above), f(w.cut_below);
    f(w.candidates), f(w.targets), f(w.pending), f(w.stack), f(w.cells);
}

void unmap(detail::TableMapping& m) {
    if (m.base != nullptr)
        munmap(m.base, m.length);
    // Resetting to empty makes a later unmap do nothing, so release followed by the destructor
    // calls munmap once per mapping.
    m = detail::TableMapping{};
}

}  // namespace

detail::TableMapping detail::map_table(std::size_t size, bool huge_pages) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    // Rounds up to whole 2 MiB units, with 0 treated as 1. For example, 3 MiB gives 4 MiB and 0
    // gives 2 MiB; the extra 2 MiB in length covers any misalignment of the address mmap returns.
    const std::size_t usable = (std::max<std::size_t>(size, 1) + huge - 1) / huge * huge;
    const std::size_t length = usable + huge;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return {};
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    // Rounds the address up to the next 2 MiB multiple. This skips at most 2 MiB - 1 bytes, so
    // usable bytes still fit before base + length.
    auto* data = reinterpret_cast<std::uint8_t*>((address + huge - 1) / huge * huge);
    if (huge_pages)
        madvise(data, usable, MADV_HUGEPAGE);
    return {.base = p, .length = length, .data = data, .usable = usable};
}

void detail::unmap_table(TableMapping& mapping) {
    unmap(mapping);
}

KernelScratch::~KernelScratch() {
    unmap(table_mapping);
    unmap(affine_band_flags);
    unmap(affine_band_marks);
}

std::size_t KernelScratch::capacity_bytes() const {
    // Mappings count by their full length, the alignment slack included.
    std::size_t total = table_mapping.length + affine_band_flags.length + affine_band_marks.length;
    for_each_buffer(*this, [&](const auto& buffer) { total += bytes_of(buffer); });
    return total;
}

void KernelScratch::trim() {
    for_each_buffer(*this, [](auto& buffer) {
        if (bytes_of(buffer) > kept_buffer_bytes)
            std::remove_cvref_t<decltype(buffer)>().swap(buffer);
    });
}

void KernelScratch::release() {
    for_each_buffer(*this,
                    [](auto& buffer) { std::remove_cvref_t<decltype(buffer)>().swap(buffer); });
    unmap(table_mapping);
    unmap(affine_band_flags);
    unmap(affine_band_marks);
}

}  // namespace rux_dp
