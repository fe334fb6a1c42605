#!/usr/bin/env python3
"""Prints each figure of a tavi_bench run against its baseline, as median and min over the
repetitions, from the run's JSON:

  build/bench/bench/tavi_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_out=run.json --benchmark_out_format=json
  bench/ratios.py run.json
"""
import json
import sys


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    table = {}
    for run in runs:
        if run.get("run_type") != "aggregate":
            continue
        table.setdefault(run["run_name"], {})[run["aggregate_name"]] = run
    return table


def find(table, prefix):
    for name, aggregates in table.items():
        if name.startswith(prefix):
            return aggregates
    return None


def value(aggregates, stat, field):
    run = aggregates[stat]
    if field in ("real_time", "cpu_time"):
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run.get("time_unit", "ns")]
        return run[field] * scale  # in ms
    return run[field]


def main():
    table = load(sys.argv[1])
    rows = []

    def pair(label, figure, baseline, field="real_time"):
        f, b = find(table, figure), find(table, baseline)
        if f is None or b is None:
            return
        cells = []
        for stat in ("median", "min"):
            fv, bv = value(f, stat, field), value(b, stat, field)
            cells.append("%.2f ms / %.2f ms = %.2fx" % (fv, bv, fv / bv))
        rows.append((label, cells))

    def counter(label, name, fields, fmt):
        f = find(table, name)
        if f is None:
            return
        cells = []
        for stat in ("median", "min"):
            cells.append(fmt % tuple(value(f, stat, field) for field in fields))
        rows.append((label, cells))

    pair("GetOverview / summing pass", "GetOverview", "SumPass")
    pair("ReadFrames / memcpy", "ReadFrames", "Memcpy")
    pair("ReadPcm / memcpy", "ReadPcm", "Memcpy")
    for arg, kind in (("0", "one write"), ("1", "tool-written")):
        counter("AudioOpenWave 25 min (%s) / memcpy into touched memory; / malloc+memcpy" % kind,
                "BM_AudioOpenWave_LongestBuffer/%s/" % arg,
                ("ms", "memcpy_touched_ms", "x_memcpy_touched", "x_malloc_memcpy"),
                "%.1f ms / %.1f ms = %.2fx; %.2fx")
        counter("Close of it / memcpy into touched memory", "BM_WaveClose_LongestBuffer/%s/" % arg,
                ("ms", "memcpy_touched_ms", "x_memcpy_touched"), "%.2f ms / %.1f ms = %.3fx")
    counter("AudioOpenWave 25 min after 6 s idle / memcpy into touched memory; / malloc+memcpy "
            "after the same idle", "BM_AudioOpenWave_AfterIdle",
            ("ms", "memcpy_touched_ms", "x_memcpy_touched", "x_malloc_memcpy"),
            "%.1f ms / %.1f ms = %.2fx; %.2fx")
    for arg, mix in (("0", "one voice at 44.1 kHz"), ("1", "64 voices at 44.1 kHz"),
                     ("2", "64 voices at four common rates"), ("3", "64 voices at 64 rates"),
                     ("4", "one voice at 96 kHz"), ("5", "one voice at 192 kHz")):
        pair("mixing %s, CPU per audio second / the mixer as it was" % mix, "BM_Mixer/%s" % arg,
             "BM_MixerBaseline/%s" % arg, "cpu_time")
        pair("mixing %s / plain copy" % mix, "BM_Mixer/%s" % arg, "BM_PlainCopy/%s" % arg,
             "cpu_time")
    for arg, kind in (("0", "48 kHz"), ("1", "44.1 kHz")):
        counter("first AudioLoadWave, null output (%s) / a later one" % kind,
                "BM_FirstAudioLoadWave_NullOutput/%s/" % arg,
                ("first_ms", "later_ms", "x_later"), "%.3f ms / %.4f ms = %.0fx")
    for n in ("1000", "2000", "5000"):
        counter("%s idle attached waves: %% of a core (attached, loaded only, difference)" % n,
                "BM_IdleAttachedWaves/%s/" % n,
                ("core_pct_attached", "core_pct_loaded", "timer_core_pct"),
                "%.2f %% vs %.2f %%: +%.2f %%")
        counter("%s waves: a 500 ms delayed start, late by / the 125 ms tick" % n,
                "BM_IdleAttachedWaves/%s/" % n, ("start_late_ms", "late_x_tick"),
                "%.1f ms = %.2f ticks")
        f = find(table, "BM_IdleAttachedWaves/%s/" % n)
        if f is not None and "max" in f:
            rows.append(("%s waves: the latest of those starts (max)" % n,
                         ["%.1f ms = %.2f ticks" % (value(f, "max", "start_late_ms"),
                                                    value(f, "max", "late_x_tick")), ""]))

    width = max(len(label) for label, _ in rows)
    print("%-*s | %s | %s" % (width, "figure / baseline", "median", "min"))
    for label, (median, minimum) in rows:
        print("%-*s | %s | %s" % (width, label, median, minimum))


if __name__ == "__main__":
    main()
