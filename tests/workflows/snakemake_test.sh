#!/usr/bin/env bash
# The Snakemake workflow on a small input with several shards: the merged output, error sidecar
# and exit status must be those of one rux-align process.
# Usage: snakemake_test.sh RUX_ALIGN SNAKEFILE
set -euo pipefail
rux=$1
snakefile=$2
if ! command -v snakemake >/dev/null 2>&1; then
    echo "skipped: snakemake is not installed (scripts/install-deps installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 40 pairs; queries 7 and 23 hold a J, which BLOSUM62 lacks (solve errors), and the query file
# has one record more than the target file (the run ends with a pair count error).
awk 'BEGIN { srand(7); for (k = 0; k < 41; k++) {
        q = ""; t = ""; n = 30 + int(rand() * 40);
        for (i = 0; i < n; i++) { c = substr("ACGT", 1 + int(rand() * 4), 1); q = q c;
                                  t = t (rand() < 0.1 ? substr("ACGT", 1 + int(rand() * 4), 1) : c) }
        if (k == 7 || k == 23) q = "J" q;
        print ">q" k "\n" q > "q.fa"; if (k < 40) print ">t" k "\n" t > "t.fa" } }'

strip() { sed -E 's/"elapsed_ms":[^,}]*//g' "$1"; }
fail() { echo "FAILED: $*"; exit 1; }
snake() { snakemake -s "$snakefile" --cores 2 --quiet --config rux="$rux" "$@" >snakemake.log 2>&1 \
          || { cat snakemake.log; fail "snakemake $*"; }; }

# solve, 3 shards, error sidecars
set +e
"$rux" solve global-linear --matrix blosum62 --query-file q.fa --target-file t.fa --format jsonl \
    --output single.jsonl --errors single.errors.jsonl
single_status=$?
set -e
snake query=q.fa target=t.fa mode=global-linear shards=3 output=merged.jsonl \
    errors=merged.errors.jsonl "extra=--matrix blosum62"
cmp <(strip single.jsonl) <(strip merged.jsonl) || fail "solve: merged output differs"
cmp single.errors.jsonl merged.errors.jsonl || fail "solve: merged error sidecar differs"
[[ $(cat merged.jsonl.status) == "$single_status" ]] || fail "solve: status $(cat merged.jsonl.status), not $single_status"
[[ -s merged.jsonl.shards/1.benchmark.tsv ]] || fail "solve: no benchmark of shard 1"

# Run again: nothing to do, nothing changes.
before=$(stat -c %Y merged.jsonl)
snake query=q.fa target=t.fa mode=global-linear shards=3 output=merged.jsonl \
    errors=merged.errors.jsonl "extra=--matrix blosum62"
[[ $(stat -c %Y merged.jsonl) == "$before" ]] || fail "a second run rewrote the output"

# verify the single run's records, 4 shards, errors inline
set +e
"$rux" verify --alignment single.jsonl --format jsonl --query-file q.fa --target-file t.fa \
    --output-format jsonl --output verified.jsonl
verify_status=$?
set -e
snake query=q.fa target=t.fa alignment=single.jsonl format=jsonl shards=4 output=vmerged.jsonl
cmp <(strip verified.jsonl) <(strip vmerged.jsonl) || fail "verify: merged output differs"
[[ $(cat vmerged.jsonl.status) == "$verify_status" ]] || fail "verify: status differs"
echo "snakemake workflow: merged outputs equal the single runs"
