#!/bin/sh
# Checks the mapping of rux-align's scorings onto WFA2's penalties (bench/README.md) on the first
# PAIRS pairs of two FASTA files: runs `rux-align solve MODE --scope score` and wfa2_driver with
# the converted penalties and compares the scores pair by pair.
#
#   wfa2_check.sh RUX_ALIGN WFA2_DRIVER QUERY.fa TARGET.fa PAIRS edit
#   wfa2_check.sh RUX_ALIGN WFA2_DRIVER QUERY.fa TARGET.fa PAIRS linear MATCH MISMATCH GAP
#   wfa2_check.sh RUX_ALIGN WFA2_DRIVER QUERY.fa TARGET.fa PAIRS affine MATCH MISMATCH OPEN EXTEND
#
# Scores as rux-align takes them: MATCH >= 0 added, MISMATCH >= 0 subtracted, GAP, OPEN and
# EXTEND <= 0 (a gap of k costs -(OPEN + k EXTEND)). Exit status 0 when every score agrees.
set -eu
[ $# -ge 6 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
rux=$1 wfa2=$2 queries=$3 targets=$4 pairs=$5 model=$6
shift 6
case $model in
    edit) [ $# -eq 0 ] || exit 2
        ours="edit-distance"
        theirs="--model edit" ;;
    linear) [ $# -eq 3 ] || exit 2
        ours="global-linear --match $1 --mismatch-penalty $2 --gap=$3"
        theirs="--model gap-linear --match $1 --mismatch $2 --indel $((-$3))" ;;
    affine) [ $# -eq 4 ] || exit 2
        ours="global-affine --match $1 --mismatch-penalty $2 --gap-open=$3 --gap-extend=$4"
        theirs="--model gap-affine --match $1 --mismatch $2 --gap-open $((-$3)) --gap-extend $((-$4))" ;;
    *) exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first() { awk -v n="$pairs" '/^>/ { if (++k > n) exit } { print }' "$1"; }
first "$queries" > "$work/q.fa"
first "$targets" > "$work/t.fa"
# shellcheck disable=SC2086
"$rux" solve $ours --scope score --format jsonl --query-file "$work/q.fa" \
    --target-file "$work/t.fa" | sed 's/.*"objective":{[^}]*"value":\(-\{0,1\}[0-9]*\).*/\1/' \
    > "$work/ours"
# shellcheck disable=SC2086
"$wfa2" --score $theirs "$work/q.fa" "$work/t.fa" > "$work/theirs"
if cmp -s "$work/ours" "$work/theirs"; then
    echo "$(wc -l < "$work/ours") pairs, same scores: rux-align solve $ours / wfa2_driver $theirs"
else
    echo "scores differ: rux-align solve $ours / wfa2_driver $theirs" >&2
    paste "$work/ours" "$work/theirs" | awk '$1 != $2 { print "pair " NR - 1 ": " $1 " vs " $2 }' \
        | head -5 >&2
    exit 1
fi
