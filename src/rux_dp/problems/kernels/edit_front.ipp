// The wavefront step over vectors of diagonals (edit_front.hpp describes it), written once over
// an instruction set's operations V. edit_front_avx2.cpp and edit_front_avx512.cpp include it
// inside their `#pragma GCC target` region and namespace, so it is compiled for that set only.
// No include guard on purpose.
//
// V provides: Reg (lanes of 32 bits), Mask, lanes, iota() (lane l holds l), set1, add, sub, max,
// min, bit_and, bit_xor, less(a, b) (the lanes where a < b), slide (as `slide`: the run of
// matches of one diagonal), and the operations that differ between the sets:
//   load(valid, p)             the lanes of `valid` from p, 0 elsewhere; no other lane is read
//   store(valid, p, x)         the lanes of `valid` to p, no other lane written
//   gather(valid, base, i)     the 4 bytes at base + i(l) for the lanes of `valid`, 0 elsewhere
//   exponent(p)                the biased float exponent of p(l), a power of two or 0
//   match_lanes(valid, x)      the lanes of `valid` where x is 0 (other lanes may be set)
//   below(where, a, b)         the lanes of `where` with a < b
//   select(k, if_clear, if_set)
//   bits(k)                    bit l set for lane l of k

template <class V>
void front_lanes(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                 std::int32_t low, std::int32_t high) {
    using Reg = typename V::Reg;
    using Mask = typename V::Mask;
    // Narrow wavefronts, the first costs of every pair, go faster one diagonal at a time.
    if (high - low < 8) {
        front_each(step, previous, current, low, high, &V::slide);
        return;
    }
    const Reg zero = V::set1(0);
    const Reg one = V::set1(1);
    const Reg four = V::set1(4);
    const Reg rows = V::set1(step.m);
    const Reg columns = V::set1(step.n);
    const Reg lanes = V::iota();
    for (std::int32_t k = low; k <= high; k += static_cast<std::int32_t>(V::lanes)) {
        const Reg diagonal = V::add(V::set1(k), lanes);
        const Mask valid = V::less(diagonal, V::set1(high + 1));
        // Masked loads: the last lanes may lie past the stored wavefront.
        const Reg same = V::load(valid, previous + k);
        const Reg left = V::load(valid, previous + k - 1);
        const Reg right = V::load(valid, previous + k + 1);
        const Reg from = V::max(V::add(same, one), V::max(left, V::add(right, one)));
        const Reg end = V::min(rows, V::sub(columns, diagonal));
        Reg i = V::min(from, end);
        const Reg a = V::gather(valid, step.query, i);
        const Reg b = V::gather(valid, step.target, V::add(i, diagonal));
        const Reg x = V::bit_xor(a, b);
        // The bytes before the first mismatch: log2 of the lowest set bit, from its exponent as a
        // float, over 8; all 4 where the words are equal.
        const Reg lowest = V::bit_and(x, V::sub(zero, x));
        const Reg bytes = V::template shift_right<3>(V::sub(V::exponent(lowest), V::set1(127)));
        const Mask all = V::match_lanes(valid, x);
        i = V::add(i, V::select(all, bytes, four));
        const Mask more = V::below(all, i, end);
        i = V::min(i, end);
        V::store(valid, current + k, i);
        auto rest = V::bits(more);
        while (rest != 0) {
            const auto lane = static_cast<std::int32_t>(std::countr_zero(rest));
            rest &= rest - 1;
            const std::int32_t d = k + lane;
            current[d] =
                V::slide(step.query, step.target, current[d], d, std::min(step.m, step.n - d));
        }
    }
}
