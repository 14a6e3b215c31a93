#!/usr/bin/python3
"""What flooding costs in networks one machine cannot run, from what the test bed measured.

Reads the bed's figures (netbed.py --json) for 50, 100 and 250 members: the link degrees of the
measured graphs, messages per search and reach by TTL, first and last hit. It builds random
graphs of 1,000 to 100,000 servents with the measured degree distribution (configuration model),
floods a search from a few members at TTL 3..7 and counts what the servents receive: the Query
and every duplicate of it, and one hit from every member reached, travelling back along the
links. From the message sizes on the wire and a search rate per user it gives the bandwidth
every servent spends, and from the one-message-per-link-per-tick pump the time the last hit
needs. It first checks itself against the bed (the same model at 50, 100, 250) and prints the
ratios. Writes docs/SCALING.md's tables and the PNG plots beside it (--write); runs in seconds.
"""

import argparse
import collections
import json
import os
import random
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs")

HEADER = 23  # bytes of every message's header
QUERY_TEXT = 12  # a typical search text, in bytes
QUERY = HEADER + 2 + QUERY_TEXT + 1  # minimum speed, text, NUL
HIT_NAME = 24  # a typical file name
HIT = HEADER + 11 + (8 + HIT_NAME + 2) + 16  # one result, servent identifier
TICK_S = 0.020  # one tick of the pump
PER_TICK = 64  # messages one link delivers per tick ("linkmsgspertick"); 1 was the old rule
SEARCHES_PER_USER_PER_MIN = 1.0
SIZES = [1000, 3000, 10000, 30000, 100000]
TTLS = [3, 4, 5, 6, 7]


def configuration_graph(n, degrees, rng):
    """A random simple graph of n nodes whose degrees are drawn from the measured ones."""
    want = [rng.choice(degrees) for _ in range(n)]
    stubs = [v for v, d in enumerate(want) for _ in range(d)]
    rng.shuffle(stubs)
    adj = [set() for _ in range(n)]
    for i in range(0, len(stubs) - 1, 2):
        a, b = stubs[i], stubs[i + 1]
        if a != b:
            adj[a].add(b)
            adj[b].add(a)
    # Join what fell apart to the largest part, as a servent whose links all failed tries again.
    seen = [-1] * n
    parts = []
    for v in range(n):
        if seen[v] < 0:
            part = [v]
            seen[v] = len(parts)
            k = 0
            while k < len(part):
                for w in adj[part[k]]:
                    if seen[w] < 0:
                        seen[w] = len(parts)
                        part.append(w)
                k += 1
            parts.append(part)
    main = max(parts, key=len)
    for part in parts:
        if part is not main:
            a, b = rng.choice(part), rng.choice(main)
            adj[a].add(b)
            adj[b].add(a)
    return adj


def distances(adj, source, limit):
    dist = {source: 0}
    frontier = [source]
    for d in range(1, limit + 1):
        nxt = []
        for u in frontier:
            for v in adj[u]:
                if v not in dist:
                    dist[v] = d
                    nxt.append(v)
        frontier = nxt
        if not frontier:
            break
    return dist


def flood(adj, source, ttl, answer_share=1.0):
    """(messages received, members reached, query messages, hit messages, depth of the farthest
    hit) for one search."""
    dist = distances(adj, source, ttl)
    queries = len(adj[source])
    hits = 0
    reached = 0
    far = 0
    for v, d in dist.items():
        if d == 0:
            continue
        reached += 1
        if d <= ttl - 1:
            queries += len(adj[v]) - 1
        hits += d * answer_share
        far = max(far, d)
    return queries + hits, reached, queries, hits, far


def model_row(adj, ttl, sources, rng, answer_share=1.0):
    picks = rng.sample(range(len(adj)), min(sources, len(adj)))
    res = [flood(adj, s, ttl, answer_share) for s in picks]
    n = len(adj)
    msgs = statistics.mean(r[0] for r in res)
    reached = statistics.mean(r[1] for r in res)
    q = statistics.mean(r[2] for r in res)
    h = statistics.mean(r[3] for r in res)
    # Every user searches at the given rate; every servent receives its share of all searches.
    per_servent_msgs = SEARCHES_PER_USER_PER_MIN / 60.0 * msgs
    per_servent_bytes = SEARCHES_PER_USER_PER_MIN / 60.0 * (q * QUERY + h * HIT)
    degree = statistics.mean(len(a) for a in adj)
    return {"n": n, "ttl": ttl, "messages": msgs, "reached": reached,
            "reach_share": reached / (n - 1), "per_servent_msgs_s": per_servent_msgs,
            "per_servent_bytes_s": per_servent_bytes,
            # At one message per link per tick a servent with degree d can take in about
            # d / tick messages a second before its queues fill and drop; with flow control
            # PER_TICK times as many.
            "link_load": per_servent_msgs / (degree / TICK_S),
            "link_load_flow": per_servent_msgs / (degree * PER_TICK / TICK_S)}


def load_bed(paths):
    runs = {}
    for p in paths:
        with open(p) as f:
            fig = json.load(f)
        runs[fig["members"]] = fig
    return runs


def check_against_bed(runs, rng):
    """The model on graphs of the bed's sizes and degree distributions against what the bed
    measured (messages per search and reach, TTL 1..7)."""
    table = []
    for n, fig in sorted(runs.items()):
        degrees = fig["search"]["degrees"]
        adj = configuration_graph(n, [d for d in degrees if d > 0] or [1], rng)
        for row in fig["search"]["rows"]:
            m = model_row(adj, row["ttl"], 20, rng)
            table.append({
                "n": n, "ttl": row["ttl"],
                "bed_messages": row["messages_mean"], "model_messages": round(m["messages"], 1),
                "messages_ratio": round(row["messages_mean"] / m["messages"], 3),
                "bed_reached": row["hits_mean"], "model_reached": round(m["reached"], 1),
                "reach_ratio": round(row["hits_mean"] / m["reached"], 3) if m["reached"] else None,
                "flood_on_bed_graph": row["predicted_mean"],
            })
    return table


def fmt(x):
    if x >= 1e6:
        return "%.2fM" % (x / 1e6)
    if x >= 1e4:
        return "%.0fk" % (x / 1e3)
    if x >= 100:
        return "%.0f" % x
    return "%.3g" % x


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("runs", nargs="*", default=[os.path.join(HERE, "results", "n%d.json" % n)
                                               for n in (50, 100, 250)])
    p.add_argument("--write", action="store_true", help="write docs/scaling-*.png and the tables")
    p.add_argument("--seed", type=int, default=7)
    args = p.parse_args()
    rng = random.Random(args.seed)
    runs = load_bed([r for r in args.runs if os.path.exists(r)])
    if not runs:
        sys.exit("model: no bed figures (run tests/netbed/netbed.py --json FILE first)")

    check = check_against_bed(runs, rng)
    print("Model against the bed (mean of the bed's sources; model: 20 sources on a random graph "
          "of the same size and degrees)")
    print("| members | TTL | bed messages | model | ratio bed/model | bed reached | model | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for r in check:
        print("| %d | %d | %.1f | %.1f | %.3f | %.1f | %.1f | %s |" % (
            r["n"], r["ttl"], r["bed_messages"], r["model_messages"], r["messages_ratio"],
            r["bed_reached"], r["model_reached"], r["reach_ratio"]))

    # Degrees of the largest run stand for the network's.
    big = runs[max(runs)]
    degrees = [d for d in big["search"]["degrees"] if d > 0]
    rows = []
    for n in SIZES:
        adj = configuration_graph(n, degrees, rng)
        for ttl in TTLS:
            rows.append(model_row(adj, ttl, 8 if n >= 30000 else 16, rng))
    print("\nPredicted, degrees as measured at %d members (mean %.2f), %g searches per user per "
          "minute, Query %d bytes, hit %d bytes" % (
              max(runs), statistics.mean(degrees), SEARCHES_PER_USER_PER_MIN, QUERY, HIT))
    print("| servents | TTL | messages per search | reached | share of the network | "
          "messages/s per servent | bytes/s per servent | share of link capacity | "
          "with flow control |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %d | %d | %s | %s | %.3f | %s | %s | %.3f | %.4f |" % (
            r["n"], r["ttl"], fmt(r["messages"]), fmt(r["reached"]), r["reach_share"],
            fmt(r["per_servent_msgs_s"]), fmt(r["per_servent_bytes_s"]), r["link_load"],
            r["link_load_flow"]))

    if args.write:
        write_plots(rows, check)
        with open(os.path.join(HERE, "results", "model.json"), "w") as f:
            json.dump({"check": check, "rows": rows}, f, indent=1)


def write_plots(rows, check):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    by_ttl = collections.defaultdict(list)
    for r in rows:
        by_ttl[r["ttl"]].append(r)
    plots = [("messages", "messages received in the network per search",
              "scaling-messages.png", True),
             ("reach_share", "share of the network a search reaches", "scaling-reach.png", False),
             ("per_servent_bytes_s", "bytes/s every servent receives (1 search/user/min)",
              "scaling-bandwidth.png", True)]
    for key, title, name, logy in plots:
        fig, ax = plt.subplots(figsize=(6.4, 4.2), dpi=100)
        for ttl in TTLS:
            xs = [r["n"] for r in by_ttl[ttl]]
            ax.plot(xs, [r[key] for r in by_ttl[ttl]], marker="o", label="TTL %d" % ttl)
        ax.set_xscale("log")
        if logy:
            ax.set_yscale("log")
        ax.set_xlabel("servents")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        fig.tight_layout()
        fig.savefig(os.path.join(DOCS, name))
        plt.close(fig)
    fig, ax = plt.subplots(figsize=(6.4, 4.2), dpi=100)
    for n in sorted({r["n"] for r in check}):
        pts = [r for r in check if r["n"] == n]
        ax.plot([r["ttl"] for r in pts], [r["messages_ratio"] for r in pts], marker="o",
                label="%d members" % n)
    ax.axhline(1.0, color="grey", lw=0.8)
    ax.set_xlabel("TTL")
    ax.set_title("bed / model, messages per search")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(DOCS, "scaling-check.png"))
    plt.close(fig)


if __name__ == "__main__":
    main()
