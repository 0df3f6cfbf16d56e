// The local affine score row, written once over a lane type V. nw_affine_simd.cpp includes this
// file once per instruction set after kernels/affine_rows.ipp (whose helpers it uses), inside that
// set's target region and namespace. No include guard on purpose.

// forward_row with Match floored at 0 (an alignment may start at any cell) and `best_lanes`
// raised by every state of the row above, corrected as it is read. The caller keeps gaps <= 0,
// so the padding past the last column (substitution 0) never exceeds a value of the table.
template <class V>
void local_forward_row(const typename V::Lane* pm, const typename V::Lane* pt,
                       const typename V::Lane* ps, typename V::Lane* cm, typename V::Lane* ct,
                       typename V::Lane* cs, typename V::Lane* carry_lanes,
                       const typename V::Lane* prof, std::size_t seg, std::int32_t oe_value,
                       std::int32_t e_value, typename V::Lane* best_lanes) {
    using Reg = typename V::Reg;
    constexpr std::size_t n = V::lanes;
    const Reg oe = V::set1(oe_value);
    const Reg e = V::set1(e_value);
    const Reg none = V::set1(V::sentinel);
    const Reg zero = V::set1(0);
    const std::size_t end = seg * n;
    const std::size_t last = end - n;
    Reg carry = V::load(carry_lanes);
    Reg best = V::load(best_lanes);
    Reg diag = shift_up<V>(V::max(V::max(V::load(pm + last), V::load(pt + last)),
                                  settled_last<V>(ps, carry, seg, e_value)));
    Reg left_match = none;
    Reg gap = none;
    for (std::size_t at = 0; at < end; at += n) {
        const Reg up_m = V::load(pm + at);
        const Reg up_t = V::load(pt + at);
        const Reg up_s = V::max(V::load(ps + at), carry);
        carry = V::add(carry, e);
        const Reg m = V::max(V::add(diag, V::load(prof + at)), zero);
        V::store(ct + at, V::max(V::add(up_m, oe), V::add(up_t, e)));
        gap = V::max(V::add(left_match, oe), V::add(gap, e));
        V::store(cm + at, m);
        V::store(cs + at, gap);
        diag = V::max(V::max(up_m, up_t), up_s);
        best = V::max(best, diag);
        left_match = m;
    }
    V::store(best_lanes, best);
    const Reg out = V::max(V::add(left_match, oe), V::add(gap, e));
    V::store(carry_lanes, carry_in<V>(out, static_cast<std::int64_t>(seg) * e_value));
}

// `best_lanes` raised by every state of a settled row.
template <class V>
void raise_best(const typename V::Lane* m, const typename V::Lane* t, const typename V::Lane* s,
                std::size_t seg, typename V::Lane* best_lanes) {
    typename V::Reg best = V::load(best_lanes);
    for (std::size_t at = 0; at < seg * V::lanes; at += V::lanes)
        best = V::max(best, V::max(V::max(V::load(m + at), V::load(t + at)), V::load(s + at)));
    V::store(best_lanes, best);
}
