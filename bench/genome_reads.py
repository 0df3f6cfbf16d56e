#!/usr/bin/env python3
"""Simulated reads against a random genome, with the PAF lines of where they truly came from.

Writes <out>/reference.fa (one record "chr1"), <out>/reads.fa and <out>/reads.paf. Each read is a
forward-strand copy of a random reference window with substitutions, 1-base insertions and
1-base deletions at the given rate (80/10/10); its PAF line carries the true CIGAR (cg:Z: with =, X, I, D),
NM and the AS of that alignment under match/mismatch/gap scoring, as local-linear or
semiglobal-linear verification reads it. Deterministic for a given --seed.

    bench/genome_reads.py --reference-mbp 20 --reads 20000 --out /tmp/genome20
"""

import argparse
import math
import os
import random


def write_fasta(path, name, sequence, width=80):
    with open(path, "wb") as out:
        out.write(b">" + name + b"\n")
        for k in range(0, len(sequence), width):
            out.write(sequence[k:k + width] + b"\n")


def random_genome(length, rng):
    table = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
    return rng.randbytes(length).translate(table)


def mutate(genome, start, length, rate, rng):
    """A read of `length` bases copied from `genome` at `start` with errors, its CIGAR runs, and
    how many reference bases it covers. Errors come at geometric gaps, so cost grows with them."""
    read = bytearray()
    runs = []

    def add(n, op):
        if runs and runs[-1][1] == op:
            runs[-1][0] += n
        else:
            runs.append([n, op])

    t = start
    log_clean = math.log(1.0 - rate) if rate > 0 else None
    while len(read) < length:
        gap = length if log_clean is None else int(math.log(1.0 - rng.random()) / log_clean)
        take = min(gap, length - len(read))
        if take:
            read += genome[t:t + take]
            add(take, "=")
            t += take
        if len(read) >= length:
            break
        r = rng.random()
        inside = 0 < len(read) < length - 1
        if r < 0.1 and inside:
            read.append(rng.choice(b"ACGT"))
            add(1, "I")
        elif r < 0.2 and inside:
            add(1, "D")
            t += 1
        else:
            base = genome[t]
            read.append(rng.choice([b for b in b"ACGT" if b != base]))
            add(1, "X")
            t += 1
    return bytes(read), runs, t - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reference-mbp", type=float, required=True)
    parser.add_argument("--reads", type=int, required=True)
    parser.add_argument("--read-length", type=int, default=150)
    parser.add_argument("--error-rate", type=float, default=0.03)
    parser.add_argument("--match", type=int, default=2)
    parser.add_argument("--mismatch-penalty", type=int, default=4)
    parser.add_argument("--gap", type=int, default=-6)
    parser.add_argument("--seed", type=int, default=22)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    genome = random_genome(int(args.reference_mbp * 1_000_000), rng)
    write_fasta(os.path.join(args.out, "reference.fa"), b"chr1", genome)

    span = 3 * args.read_length  # room for deletions
    with open(os.path.join(args.out, "reads.fa"), "wb") as fasta, \
            open(os.path.join(args.out, "reads.paf"), "w") as paf:
        for k in range(args.reads):
            start = rng.randrange(0, len(genome) - span)
            read, runs, used = mutate(genome, start, args.read_length, args.error_rate, rng)
            name = f"read{k}"
            fasta.write(f">{name}\n".encode() + read + b"\n")
            edits = sum(n for n, op in runs if op != "=")
            matches = sum(n for n, op in runs if op == "=")
            score = sum(n * (args.match if op == "=" else -args.mismatch_penalty if op == "X"
                             else args.gap) for n, op in runs)
            cigar = "".join(f"{n}{op}" for n, op in runs)
            columns = sum(n for n, _ in runs)
            paf.write(f"{name}\t{len(read)}\t0\t{len(read)}\t+\tchr1\t{len(genome)}\t{start}\t"
                      f"{start + used}\t{matches}\t{columns}\t60\tNM:i:{edits}\tAS:i:{score}\t"
                      f"cg:Z:{cigar}\n")


if __name__ == "__main__":
    main()
