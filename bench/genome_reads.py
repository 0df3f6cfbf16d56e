#!/usr/bin/env python3
"""Simulated reads against a random genome, with the PAF lines of where they truly came from.

Writes <out>/reference.fa (one record "chr1"), <out>/reads.fa and <out>/reads.paf. Each read is a
forward-strand copy of a random reference window with substitutions, 1-base insertions and
1-base deletions at the given rate; its PAF line carries the true CIGAR (cg:Z: with =, X, I, D),
NM and the AS of that alignment under match/mismatch/gap scoring, as local-linear or
semiglobal-linear verification reads it. Deterministic for a given --seed.

    bench/genome_reads.py --reference-mbp 20 --reads 20000 --out /tmp/genome20
"""

import argparse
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


def mutate(window, rate, rng):
    """The read, its CIGAR runs, and how much of `window` it consumed."""
    read = bytearray()
    ops = []
    t = 0
    length = len(window) // 2  # the read length: half of the window offered
    while len(read) < length:
        r = rng.random()
        if r < rate * 0.8:
            base = window[t]
            read.append(rng.choice([b for b in b"ACGT" if b != base]))
            ops.append("X")
            t += 1
        elif r < rate * 0.9 and 0 < len(read) < length - 1:
            read.append(rng.choice(b"ACGT"))
            ops.append("I")
        elif r < rate and 0 < len(read) < length - 1:
            ops.append("D")
            t += 1
        else:
            read.append(window[t])
            ops.append("=")
            t += 1
    runs = []
    for op in ops:
        if runs and runs[-1][1] == op:
            runs[-1][0] += 1
        else:
            runs.append([1, op])
    return bytes(read), runs, t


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

    span = 2 * args.read_length
    with open(os.path.join(args.out, "reads.fa"), "wb") as fasta, \
            open(os.path.join(args.out, "reads.paf"), "w") as paf:
        for k in range(args.reads):
            start = rng.randrange(0, len(genome) - span)
            read, runs, used = mutate(genome[start:start + span], args.error_rate, rng)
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
