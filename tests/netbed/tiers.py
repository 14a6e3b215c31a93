#!/usr/bin/python3
"""Two tiers against plain flooding, in simulation, for 100,000 and 1,000,000 servents.

Plain flooding: a graph grown as the bed's links form (model.py's grown_graph, checked
against the bed at 50 to 1,000 members), a search flooded at a TTL, every holder of a matching
file answering with a hit that travels back.

Two tiers: a few servents with an open port and a good line ("hubs") hold many links to other
hubs and a few hundred to ordinary servents ("leaves"); a leaf holds links to LEAF_LINKS hubs
only, sends each of them a table of the words of its file names when the link starts (and
again when its files change), and neither forwards nor answers anything but for itself. A
search goes from the leaf to its hubs, is flooded among hubs only, at a hub TTL, and a hub
hands it to a leaf only when every word of the search is in that leaf's table (a bit table:
a word that is not there can still hit a set bit, at TABLE_FALSE_POSITIVE a leaf). Hits travel
back: leaf, hub, the hubs' path, the searcher's hub, the searcher. With a stepped search the
searcher's hubs send it at hub TTL 1, then 2 (then 3 where two steps do not cover the hubs),
each a new search, and stop once WANTED results came back.

Files are of three kinds by how many servents hold them (a share of the network, at least one
holder): popular (1 %), common (0.1 %) and rare (one holder in 100,000). For each kind and
way it gives messages per search, the share of the network searched, the chance that a search
finds at least one holder and the mean results; with every user searching once a minute, the
messages and bytes a hub, a leaf and a flat servent receive per second.

Runs in about three minutes; --write keeps tests/netbed/results/tiers.json
and draws docs/scaling-tiers.png.
"""

import argparse
import array
import json
import os
import random
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs")
sys.path.insert(0, HERE)
import model  # noqa: E402  (the same message sizes and flat graphs)

HUB_SHARE = 0.015  # hubs among the servents
HUB_LINKS = 32  # links a hub holds to other hubs
LEAF_LINKS = 3  # hubs a leaf leans on
WANTED = 50  # results after which a stepped search stops
TABLE_BITS = 65536  # a leaf's word table: 8 KiB of bits, compressed on the wire
TABLE_WORDS = 1000  # distinct words of a leaf's file names
QUERY_WORDS = 2
# A word not in the table still finds its bit set with the table's fill ratio; a search
# passes when every one of its words does.
TABLE_FALSE_POSITIVE = (1 - (1 - 1 / TABLE_BITS) ** TABLE_WORDS) ** QUERY_WORDS
TABLE_BYTES = 3000  # a table of 1,000 words compressed (sparse bits, about 24 bits a word)
LEAF_SESSION_S = 3600  # a leaf sends its tables again this often on average (sessions, changes)
KINDS = [("popular", 0.01), ("common", 0.001), ("rare", 0.00001)]
SEARCHES_PER_USER_PER_MIN = model.SEARCHES_PER_USER_PER_MIN


class TwoTier:
    def __init__(self, n, rng):
        self.n = n
        self.hubs = max(HUB_LINKS + 1, round(n * HUB_SHARE))
        self.leaves = n - self.hubs
        # The hub graph: random, every hub HUB_LINKS links (configuration model).
        self.adj = model.configuration_graph(self.hubs, [HUB_LINKS], rng)
        # Each leaf leans on LEAF_LINKS distinct random hubs.
        self.leaf_hubs = array.array("i", [0]) * (self.leaves * LEAF_LINKS)
        self.leaf_count = [0] * self.hubs
        for leaf in range(self.leaves):
            picks = rng.sample(range(self.hubs), LEAF_LINKS)
            for k, h in enumerate(picks):
                self.leaf_hubs[leaf * LEAF_LINKS + k] = h
                self.leaf_count[h] += 1

    def hubs_of(self, leaf):
        return self.leaf_hubs[leaf * LEAF_LINKS:(leaf + 1) * LEAF_LINKS]

    def search(self, searcher, holders, hub_ttl):
        """One search at one hub TTL: (messages, per kind of message, servents searched,
        results)."""
        start = list(self.hubs_of(searcher))
        dist = {h: 0 for h in start}
        frontier = list(start)
        for d in range(1, hub_ttl + 1):
            nxt = []
            for u in frontier:
                for v in self.adj[u]:
                    if v not in dist:
                        dist[v] = d
                        nxt.append(v)
            frontier = nxt
        to_hubs = len(start)
        hub_hub = sum(len(self.adj[h]) - (0 if d == 0 else 1)
                      for h, d in dist.items() if d < hub_ttl)
        # Every reached hub hands the search to its leaves whose tables pass it: the holders
        # and the false positives.
        reached_leaf_links = sum(self.leaf_count[h] for h in dist)
        to_leaves = reached_leaf_links * TABLE_FALSE_POSITIVE
        results = 0
        hits = 0
        for leaf in holders:
            near = [dist[h] for h in self.hubs_of(leaf) if h in dist]
            if near and leaf != searcher:
                to_leaves += len(near)
                results += 1
                hits += 2 + min(near)
        # Servents searched: the leaves of every reached hub (a leaf counted once) and the hubs.
        searched = len(dist) + self.leaves * (
            1 - (1 - len(dist) / self.hubs) ** LEAF_LINKS)
        parts = {"to_hubs": to_hubs, "hub_hub": hub_hub, "to_leaves": to_leaves, "hits": hits}
        return sum(parts.values()), parts, searched, results


def flat_search(adj, dist, searcher, holders, ttl):
    """One search flooded at a TTL on the flat network, from the searcher's distances."""
    queries = len(adj[searcher]) + sum(len(adj[v]) - 1 for v, d in dist.items()
                                       if 1 <= d <= ttl - 1)
    found = [dist[h] for h in holders if h in dist and h != searcher and dist[h] <= ttl]
    searched = sum(1 for d in dist.values() if d <= ttl)
    return queries + sum(found), {"queries": queries, "hits": sum(found)}, searched, len(found)


def holders_for(n, share, rng):
    return rng.sample(range(n), max(1, round(n * share)))


def summarise(samples, n):
    return {"messages": statistics.mean(s[0] for s in samples),
            "query_messages": statistics.mean(s[0] - s[1].get("hits", 0) for s in samples),
            "hit_messages": statistics.mean(s[1].get("hits", 0) for s in samples),
            "searched_share": statistics.mean(s[2] for s in samples) / n,
            "found_share": sum(1 for s in samples if s[3] > 0) / len(samples),
            "results": statistics.mean(s[3] for s in samples)}


def run(n, rng, searches):
    rows = []
    tiers = TwoTier(n, rng)
    flat = model.grown_graph(n, rng)
    # The same searchers for every kind of file: one walk of the flat network each.
    searchers = [rng.randrange(tiers.leaves) for _ in range(searches)]
    walks = {s: model.distances(flat, s, 7) for s in searchers}
    for kind, share in KINDS:
        cases = []
        for searcher in searchers:
            holders = holders_for(n, share, rng)
            # Leaves are numbered 0..leaves-1 in the two tiers; a holder's number stands for
            # the same servent in both networks (hubs are the numbers beyond the leaves).
            holders_leaf = [h for h in holders if h < tiers.leaves]
            cases.append((searcher, holders, holders_leaf))
        ways = []
        for ttl in (4, 7):
            ways.append(("flooding, TTL %d" % ttl, "flat",
                         [flat_search(flat, walks[s], s, h, ttl) for s, h, _ in cases]))
        for hub_ttl in (1, 2, 3):
            ways.append(("two tiers, hub TTL %d" % hub_ttl, "tiers",
                         [tiers.search(s, hl, hub_ttl) for s, _, hl in cases]))
        # The last step is the hub TTL that covers the hubs: 2 while the hubs a search reaches
        # in two steps from its three (about 3,000) are all there are, else 3.
        last_step = 2 if tiers.hubs <= LEAF_LINKS * HUB_LINKS * (HUB_LINKS - 1) else 3
        stepped = []
        for s, _, hl in cases:
            total, parts, searched, results = 0, {}, 0, 0
            for hub_ttl in range(1, last_step + 1):
                m, p, searched, results = tiers.search(s, hl, hub_ttl)
                total += m
                for k, v in p.items():
                    parts[k] = parts.get(k, 0) + v
                if results >= WANTED:
                    break
            stepped.append((total, parts, searched, results))
        ways.append(("two tiers, stepped to %d results" % WANTED, "tiers", stepped))
        for name, shape, samples in ways:
            r = summarise(samples, n)
            r.update({"n": n, "kind": kind, "holders_share": share, "way": name})
            rows.append(load_of(r, shape, tiers, samples))
    return rows, tiers


def load_of(r, shape, tiers, samples):
    """What one servent receives per second when every user searches at the stated rate."""
    rate = r["n"] * SEARCHES_PER_USER_PER_MIN / 60.0  # searches a second in the network
    if shape == "flat":
        per = rate * r["messages"] / r["n"]
        bytes_ = rate * (r["query_messages"] * model.QUERY + r["hit_messages"] * model.HIT) / r["n"]
        r.update({"hub_msgs_s": None, "hub_bytes_s": None, "leaf_msgs_s": per,
                  "leaf_bytes_s": bytes_})
        return r
    hub_part = statistics.mean(s[1]["to_hubs"] + s[1]["hub_hub"] for s in samples)
    leaf_part = statistics.mean(s[1]["to_leaves"] for s in samples)
    hits = statistics.mean(s[1]["hits"] for s in samples)
    # Hubs receive the searches from leaves and from hubs and every hit but its first step;
    # leaves receive the searches their tables pass and the hits of their own searches.
    hub_msgs = rate * (hub_part + hits * 0.9) / tiers.hubs
    hub_bytes = rate * (hub_part * model.QUERY + hits * 0.9 * model.HIT) / tiers.hubs
    table_in = tiers.leaves * LEAF_LINKS / tiers.hubs * TABLE_BYTES / LEAF_SESSION_S
    leaf_msgs = rate * (leaf_part + r["results"]) / tiers.leaves
    leaf_bytes = rate * (leaf_part * model.QUERY + r["results"] * model.HIT) / tiers.leaves
    r.update({"hub_msgs_s": hub_msgs, "hub_bytes_s": hub_bytes + table_in,
              "table_bytes_s_per_hub": table_in, "leaf_msgs_s": leaf_msgs,
              "leaf_bytes_s": leaf_bytes})
    return r


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--write", action="store_true")
    p.add_argument("--seed", type=int, default=11)
    p.add_argument("--searches", type=int, default=24, help="searches per kind of file")
    p.add_argument("--sizes", default="100000,1000000")
    p.add_argument("--plot", action="store_true",
                   help="only redraw the plot from tests/netbed/results/tiers.json")
    args = p.parse_args()
    if args.plot:
        with open(os.path.join(HERE, "results", "tiers.json")) as f:
            plot(json.load(f))
        return
    rng = random.Random(args.seed)
    rows = []
    for n in [int(x) for x in args.sizes.split(",")]:
        got, tiers = run(n, rng, args.searches)
        rows += got
        print("%d servents: %d hubs (%d hub links each, %.0f leaf links each on average), "
              "%d leaves (%d hubs each); a word table passes a search it should not at %.1e a "
              "leaf" % (n, tiers.hubs, HUB_LINKS, tiers.leaves * LEAF_LINKS / tiers.hubs,
                        tiers.leaves, LEAF_LINKS, TABLE_FALSE_POSITIVE))
    print("\n| servents | files held by | way | messages per search | share searched | "
          "found | results | hub msgs/s | hub bytes/s | leaf or flat servent msgs/s | "
          "bytes/s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %s | %s | %.3f | %.2f | %s | %s | %s | %s | %s |" % (
            model.fmt(r["n"]), "%g %%" % (100 * r["holders_share"]), r["way"],
            model.fmt(r["messages"]), r["searched_share"], r["found_share"],
            model.fmt(r["results"]),
            model.fmt(r["hub_msgs_s"]) if r["hub_msgs_s"] is not None else "-",
            model.fmt(r["hub_bytes_s"]) if r["hub_bytes_s"] is not None else "-",
            model.fmt(r["leaf_msgs_s"]), model.fmt(r["leaf_bytes_s"])))
    if args.write:
        with open(os.path.join(HERE, "results", "tiers.json"), "w") as f:
            json.dump(rows, f, indent=1, sort_keys=True)
        plot(rows)


def plot(rows):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(10, 4.8), dpi=100)
    ways = []
    for r in rows:
        if r["way"] not in ways:
            ways.append(r["way"])
    kinds = [k for k, _ in KINDS]
    for ax, n in zip(axes, sorted({r["n"] for r in rows})):
        width = 0.8 / len(ways)
        for i, way in enumerate(ways):
            vals = [next((r["messages"] for r in rows if r["n"] == n and r["way"] == way and
                          r["kind"] == k), 0) for k in kinds]
            ax.bar([x + i * width for x in range(len(kinds))], vals, width, label=way)
        ax.set_yscale("log")
        ax.set_xticks([x + 0.4 - width / 2 for x in range(len(kinds))])
        ax.set_xticklabels(["%s (%g %%)" % (k, 100 * s) for k, s in KINDS])
        ax.set_title("messages per search, %s servents" % model.fmt(n))
        ax.grid(True, axis="y", which="both", alpha=0.3)
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=8)
    fig.tight_layout(rect=(0, 0.14, 1, 1))
    fig.savefig(os.path.join(DOCS, "scaling-tiers.png"))
    plt.close(fig)


if __name__ == "__main__":
    main()
