"""Summary of a qel_bench JSON result: seconds of audio handled per CPU
second for every benchmark that reports it, and for every decoder benchmark
its cost relative to the spectrum-only baseline at the same rate (how many
times the bare windowed transforms per hop the whole decoder takes)."""

import json
import sys

COUNTER = "audio_s_per_cpu_s"


def main(path):
    with open(path) as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]

    rated = [b for b in runs if COUNTER in b]
    width = max((len(b["name"]) for b in rated), default=20)
    print(f"{'benchmark':<{width}}  {'CPU us/iter':>12}  {'audio s per CPU s':>18}")
    for b in rated:
        cpu_us = b["cpu_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
        print(f"{b['name']:<{width}}  {cpu_us:12.1f}  {b[COUNTER]:18.1f}")

    baseline = {b["name"].split("/")[1]: b[COUNTER] for b in rated if b["name"].startswith("BM_SpectrumBaseline/")}
    decoders = [b for b in rated if b["name"].startswith("BM_Decode/")]
    if baseline and decoders:
        print()
        print("decoder cost over the spectrum-only baseline (same rate, same stream):")
        for b in decoders:
            rate = b["name"].split("/")[2]
            if rate in baseline:
                print(f"  {b['name']:<{width}}  {baseline[rate] / b[COUNTER]:6.2f}x")


if __name__ == "__main__":
    main(sys.argv[1])
