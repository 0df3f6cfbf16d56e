#!/usr/bin/env python3
"""Simulated long reads with ONT-like errors on both strands, against a random reference.

Writes <out>/reference.fa (one record "chr1") and <out>/reads.fa. Each read copies a random
reference window of 2-10 kb (by default) with an error rate drawn per read from [5 %, 10 %]:
substitutions, insertions and deletions (40/30/30), indels of 1-5 bases (geometric, as in
homopolymer-rich nanopore errors), now and then one of 21-300 bases; half the reads are then reverse-complemented. A few reference
bases are N (the reads have a base there), so the scoring of ambiguous bases is exercised. Deterministic for a given --seed.

    bench/long_reads.py --out /tmp/ont --reads 200
    minimap2 -ax map-ont /tmp/ont/reference.fa /tmp/ont/reads.fa > /tmp/ont/reads.sam
"""

import argparse
import os
import random

COMPLEMENT = bytes.maketrans(b"ACGTN", b"TGCAN")


def write_fasta(path, records, width=80):
    with open(path, "wb") as out:
        for name, sequence in records:
            out.write(b">" + name + b"\n")
            for k in range(0, len(sequence), width):
                out.write(sequence[k:k + width] + b"\n")


def random_reference(length, rng, n_runs):
    table = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
    genome = bytearray(rng.randbytes(length).translate(table))
    for _ in range(n_runs):
        at = rng.randrange(length)
        for k in range(at, min(length, at + rng.randint(1, 3))):
            genome[k] = ord("N")
    return bytes(genome)


def indel_length(rng):
    # Now and then a long one, where minimap2's second gap piece is the cheaper (over 20 bases).
    if rng.random() < 0.004:
        return rng.randint(21, 300)
    length = 1
    while length < 5 and rng.random() < 0.35:
        length += 1
    return length


def mutate(window, rate, rng):
    read = bytearray()
    k = 0
    while k < len(window):
        if rng.random() >= rate:
            read.append(window[k])
            k += 1
            continue
        kind = rng.random()
        if kind < 0.4:
            read.append(rng.choice(b"ACGT".replace(bytes([window[k]]), b"")))
            k += 1
        elif kind < 0.7:
            read += bytes(rng.choice(b"ACGT") for _ in range(indel_length(rng)))
        else:
            k += indel_length(rng)
    return bytes(read)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--reference-kbp", type=int, default=2000)
    parser.add_argument("--reads", type=int, default=200)
    parser.add_argument("--min-length", type=int, default=2000)
    parser.add_argument("--max-length", type=int, default=10000)
    parser.add_argument("--min-error", type=float, default=0.05)
    parser.add_argument("--max-error", type=float, default=0.10)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    length = args.reference_kbp * 1000
    reference = random_reference(length, rng, n_runs=length // 20000)
    write_fasta(os.path.join(args.out, "reference.fa"), [(b"chr1", reference)])
    reads = []
    for r in range(args.reads):
        span = rng.randint(args.min_length, args.max_length)
        start = rng.randrange(length - span)
        # The reference's N stand for bases the sample has: the read carries a base there.
        window = bytes(rng.choice(b"ACGT") if b == ord("N") else b
                       for b in reference[start:start + span])
        read = mutate(window, rng.uniform(args.min_error, args.max_error), rng)
        strand = "+"
        if rng.random() < 0.5:
            read = read.translate(COMPLEMENT)[::-1]
            strand = "-"
        reads.append((f"read{r}_{start}_{strand}".encode(), read))
    write_fasta(os.path.join(args.out, "reads.fa"), reads)


if __name__ == "__main__":
    main()
