#!/usr/bin/python3
"""The tables of docs/SCALING.md for one run of the bed, from its figures (netbed.py --json):
formation, reach and messages at each TTL, downloads by Push and direct, churn."""

import argparse
import json
import sys


def n(x):
    return "{:,}".format(x) if isinstance(x, int) else str(x)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("run")
    args = p.parse_args()
    with open(args.run) as f:
        fig = json.load(f)
    out = sys.stdout.write
    m = fig["members"]
    f = fig["formation"]
    out("| members | every member holds %d links, after the last start | after the first start "
        "| links | degree mean / min / max | parts | messages during start-up |\n" %
        fig["keepupnet"])
    out("|---|---|---|---|---|---|---|\n")
    formed = ("%s s" % f["formation_s"]) if f["formed"] else (
        "not within the deadline: %d of %d" % (f["members_formed"], m))
    if not f["formed"] and f.get("progress"):
        t, count = f["progress"][-1]
        formed += ", %d of them after %s s" % (count, t)
    out("| %s | %s | %s | %s | %.2f / %d / %d | %d | %s |\n\n" % (
        n(m), formed, ("%s s" % f["formation_from_first_s"]) if f["formed"] else "-",
        n(f["edges"]), f["degree_mean"], f["degree_min"], f["degree_max"], f["components"],
        n(f["messages_at_formation"])))
    out("Degree histogram (degree:members): %s.\n\n" % ", ".join(
        "%s:%s" % kv for kv in f["degree_hist"].items()))
    if "search" in fig:
        out("| TTL | members within TTL | answered | share mean | share min | first hit ms | "
            "last hit ms (median / max) | messages per search | flooding on the measured graph "
            "| ratio |\n|---|---|---|---|---|---|---|---|---|---|\n")
        for r in fig["search"]["rows"]:
            out("| %d | %.1f | %.1f | %.3f | %.3f | %s | %s / %s | %.1f | %.1f | %.3f |\n" % (
                r["ttl"], r["within_mean"], r["hits_mean"], r["reach_share_mean"],
                r["reach_share_min"], r["first_hit_ms"], r["last_hit_ms"], r["last_hit_max_ms"],
                r["messages_mean"], r["predicted_mean"], r["model_ratio"]))
        out("\n")
    if "firewall" in fig:
        w = fig["firewall"]
        out("| members | by Push: complete | time (median / max) | direct: complete | time "
            "(median / max) |\n|---|---|---|---|---|\n")
        out("| %s | %d of %d | %s s / %s s | %d of %d | %s s / %s s |\n\n" % (
            n(m), w["push"]["complete"], w["push"]["tried"], w["push"]["median_s"],
            w["push"]["max_s"], w["direct"]["complete"], w["direct"]["tried"],
            w["direct"]["median_s"], w["direct"]["max_s"]))
    if "churn" in fig:
        c = fig["churn"]
        sizes = c["host_catcher_sizes"]
        out("| members | stops (SIGKILL) | searches | share of the reachable running members "
            "that answered (mean / least) | restarted members hold %d links again, after the "
            "churn | their host catchers | files |\n|---|---|---|---|---|---|---|\n" %
            fig["keepupnet"])
        out("| %s | %d (%d) | %d | %.3f / %.3f | %s | %s | %s |\n\n" % (
            n(m), c["stops"], c["sigkill"], len(c["searches"]), c["share_mean"] or 0,
            c["share_min"] or 0, ("%.1f s" % c["recovery_s"]) if c["links_recovered"] else
            "not within 60 s", ("%d to %d entries" % (min(sizes), max(sizes))) if sizes
            else "-", "all intact" if not c["file_problems"] else "; ".join(
                c["file_problems"])))


if __name__ == "__main__":
    main()
