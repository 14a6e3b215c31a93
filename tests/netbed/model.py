#!/usr/bin/python3
"""What flooding costs in networks one machine cannot run, from what the test bed measured.

It grows random graphs the way the bed's links form (grown_graph: servents start one after the
other, dial until they hold their links, a quarter take no incoming links, Pongs from near
close triangles, a servent takes at most 32 links) and first checks them against the bed: reach
and messages per search at TTL 1..4 from many members, over several graphs, at every size the
bed ran (the runs with the reach scenario, netbed.py --json). Then it floods searches on grown
graphs of 1,000 to 100,000 servents at TTL 3..7 and counts what the servents receive: the
Query and every duplicate of it, and one hit from every member reached, travelling back along
the links. From the message sizes on the wire and a search rate per user it gives the bandwidth
every servent spends and the share of its links' capacity, at one message per link per tick
and with flow control; for 100,000 servents what a servent's line lets through and the reach
that remains. It tables the load scenario's runs. --write draws the PNG plots in docs/ and
keeps results/model.json; runs in under a minute.
"""

import argparse
import collections
import glob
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
# Load runs that do not say how many cores they had were pinned to seven (taskset -c 0-6).
EARLY_CORES = 7
# How links form (grown_graph): the chance that a dial goes to a servent two links away, and
# over what share of the later starts a new servent's dials spread. Chosen so that the grown
# graph of 1,000 has the clustering (0.117) and mean degree (7.43) the bed measured at 1,000
# members; the smaller beds then agree as well (the reach check below).
CLOSURE = 0.45
WINDOW_SHARE = 0.05
SIZES = [1000, 3000, 10000, 30000, 100000]
TTLS = [3, 4, 5, 6, 7]


def configuration_graph(n, degrees, rng, exact=False):
    """A random simple graph of n nodes whose degrees are drawn from the measured ones (with
    exact, the measured degree sequence itself). Stubs that paired into a loop or a second
    link between the same two nodes are paired again at random, a few rounds, so the graph
    keeps nearly all the links the degrees ask for."""
    want = list(degrees) if exact and len(degrees) == n else [rng.choice(degrees)
                                                               for _ in range(n)]
    if exact:
        rng.shuffle(want)
    stubs = [v for v, d in enumerate(want) for _ in range(d)]
    adj = [set() for _ in range(n)]
    for _ in range(20):
        rng.shuffle(stubs)
        left = []
        for i in range(0, len(stubs) - 1, 2):
            a, b = stubs[i], stubs[i + 1]
            if a != b and b not in adj[a]:
                adj[a].add(b)
                adj[b].add(a)
            else:
                left += [a, b]
        stubs = left
        if len(stubs) < 2:
            break
    return join_parts(adj, rng)


def grown_graph(n, rng, closure=CLOSURE, window_share=WINDOW_SHARE, keep=4, max_links=32,
                firewalled=0.25):
    """A random graph grown as the servents form their links: they start one after the other;
    a quarter of them take no incoming links (firewalled); each new one links at once to a
    running servent it knew (its net file) and dials the rest of its keep links at moments
    spread over the next window_share x n starts, skipping a dial once it holds keep links (links
    others opened to it count): with the chance closure it dials a servent two links away (a
    host its first Pongs named, which come from near), otherwise one drawn from all that run.
    A servent holding max_links takes no more. The servents that started early collect the
    later ones' links and the Pongs' nearness closes triangles; the degrees come out of it."""
    import heapq
    adj = [set() for _ in range(n)]
    open_ = []  # running servents that take incoming links, not yet full
    index = {}  # position of a servent in open_
    taker = [rng.random() >= firewalled or v == 0 for v in range(n)]

    def take(v, w):
        adj[v].add(w)
        adj[w].add(v)
        for x in (v, w):
            if len(adj[x]) >= max_links and x in index:
                j = index.pop(x)
                last = open_.pop()
                if last != x:
                    open_[j] = last
                    index[last] = j

    def dial(v):
        for _ in range(20):
            if len(adj[v]) >= keep or not open_:
                return
            w = None
            if adj[v] and rng.random() < closure:
                u = rng.choice(list(adj[v]))
                near = [x for x in adj[u] if x != v and x not in adj[v] and x in index]
                if near:
                    w = rng.choice(near)
            if w is None:
                w = open_[rng.randrange(len(open_))]
            if w != v and w not in adj[v]:
                take(v, w)
                return
    later = []  # (moment, servent) of the dials still to come
    for v in range(n):
        while later and later[0][0] <= v:
            dial(heapq.heappop(later)[1])
        dial(v)
        for _ in range(keep - 1):
            heapq.heappush(later, (v + rng.uniform(0, window_share * n), v))
        if taker[v] and len(adj[v]) < max_links:
            index[v] = len(open_)
            open_.append(v)
    while later:
        dial(heapq.heappop(later)[1])
    return join_parts(adj, rng)


def clustering(adj):
    """The share of paths of two links whose ends are linked too."""
    closed = paths = 0
    for v in range(len(adj)):
        nb = list(adj[v])
        paths += len(nb) * (len(nb) - 1) / 2
        for i in range(len(nb)):
            for j in range(i + 1, len(nb)):
                if nb[j] in adj[nb[i]]:
                    closed += 1
    return closed / paths if paths else 0.0


def join_parts(adj, rng):
    """Joins what fell apart to the largest part, as a servent whose links all failed tries
    again."""
    n = len(adj)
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
            "link_load_flow": per_servent_msgs / (degree * PER_TICK / TICK_S),
            "degree": degree}


def flood_lossy(adj, source, ttl, keep, rng):
    """A search flooded when every Query copy arrives with the chance keep (the rest wait in a
    full queue past their age and are dropped); hits are replies and always arrive. (messages
    offered to the links, query part, hit part, members reached)."""
    dist = {source: 0}
    frontier = [(source, -1)]
    queries = 0
    hits = 0
    for d in range(1, ttl + 1):
        nxt = []
        for u, came in frontier:
            for v in adj[u]:
                if v == came:
                    continue
                queries += 1
                if v not in dist and rng.random() < keep:
                    dist[v] = d
                    nxt.append((v, u))
                    hits += d
        frontier = nxt
    return queries + hits, queries, hits, len(dist) - 1


def with_a_line(adj, ttl, line_bytes_s, sources, steps=6):
    """The share of Query copies that get through a servent's downstream line of line_bytes_s
    when every user searches at the stated rate: hits go first, the Queries share what is left,
    and what does not fit waits past its age and is dropped. What a search costs depends on how
    far it gets, so the share is found by halving: the most that still fits. The same sources
    and draws for every trial. (share through, reach share, bytes/s the line carries)."""
    n = len(adj)
    rate = SEARCHES_PER_USER_PER_MIN / 60.0  # searches per servent per second

    def trial(keep):
        res = [flood_lossy(adj, s, ttl, keep, random.Random(s)) for s in sources]
        q = statistics.mean(r[1] for r in res) * rate * QUERY
        h = statistics.mean(r[2] for r in res) * rate * HIT
        reached = statistics.mean(r[3] for r in res) / (n - 1)
        return keep * q + h, reached
    carried, reached = trial(1.0)
    if carried <= line_bytes_s:
        return 1.0, reached, carried
    low, high = 0.0, 1.0
    carried, reached = trial(0.0)
    best = (0.0, reached, carried)
    for _ in range(steps):
        mid = (low + high) / 2
        carried, reached = trial(mid)
        if carried <= line_bytes_s:
            low, best = mid, (mid, reached, carried)
        else:
            high = mid
    return best


def check_reach(paths, rng, graphs):
    """Reach and messages at TTL 1..4 from many members of the bed against the model: random
    graphs of the bed's size and degree sequence, every member (at most 250) a source."""
    table = []
    for path in paths:
        with open(path) as f:
            fig = json.load(f)
        if "reach" not in fig:
            continue
        n = fig["members"]
        degree = collections.Counter()
        for u, v in fig["formation"]["graph"]:
            degree[u] += 1
            degree[v] += 1
        seq = [degree[i] for i in range(n)]
        per_ttl = {"grown": collections.defaultdict(list),
                   "configuration": collections.defaultdict(list)}
        for _ in range(graphs):
            for kind in per_ttl:
                adj = (grown_graph(n, rng) if kind == "grown" else
                       configuration_graph(n, seq, rng, exact=True))
                picks = rng.sample(range(n), min(n, 250))
                for ttl in range(1, 5):
                    res = [flood(adj, s, ttl) for s in picks]
                    per_ttl[kind][ttl].append((statistics.mean(r[1] for r in res),
                                               statistics.mean(r[0] for r in res)))
        for row in fig["reach"]["rows"]:
            ttl = row["ttl"]
            reach = [x[0] for x in per_ttl["grown"][ttl]]
            msgs = [x[1] for x in per_ttl["grown"][ttl]]
            plain = statistics.mean(x[0] for x in per_ttl["configuration"][ttl])
            model_reach = statistics.mean(reach)
            table.append({
                "n": n, "ttl": ttl, "sources": row["sources"], "graphs": graphs,
                "bed_answered": row["answered_mean"], "bed_graph_all": row["within_all_members"],
                "model_reached": round(model_reach, 1), "model_min": round(min(reach), 1),
                "model_max": round(max(reach), 1),
                "reach_error": round(model_reach / row["answered_mean"] - 1, 3),
                "reach_error_graph": round(model_reach / row["within_all_members"] - 1, 3),
                "configuration_reached": round(plain, 1),
                "configuration_error": round(plain / row["answered_mean"] - 1, 3),
                "bed_messages": row["messages_mean"],
                "model_messages": round(statistics.mean(msgs), 1),
                "messages_error": round(statistics.mean(msgs) / row["messages_mean"] - 1, 3)})
    return table


def load_runs(paths):
    """The load scenario's runs; runs of one size and pump (a run that went on at higher
    rates) make one series, by rate."""
    runs = {}
    for path in sorted(paths):
        with open(path) as f:
            fig = json.load(f)
        if "load" not in fig:
            continue
        # A probe left without a link (a member that never got one) measured nothing: its
        # searches are left out of the reach.
        linked = {v for edge in fig["formation"]["graph"] for v in edge}
        for st in fig["load"]["steps"]:
            shares = [p["share"] for p in st["probes"] if p["probe"] in linked]
            if shares:
                st["reach_mean"] = round(statistics.mean(shares), 3)
                st["reach_min"] = min(shares)
                st["probe_searches"] = len(shares)
        # Runs driven from several processes (drivers) are a series of their own: that driver
        # offers several times what the one-process driver could.
        key = (fig["members"], fig["load"]["linkmsgspertick"], fig["load"].get("drivers", 0))
        if key not in runs:
            runs[key] = {"members": fig["members"], "names": [], "steps": [],
                         **{k: v for k, v in fig["load"].items() if k != "steps"}}
        runs[key]["names"].append(os.path.basename(path))
        runs[key]["steps"] += fig["load"]["steps"]
    for r in runs.values():
        r["steps"].sort(key=lambda st: st["rate_per_min"])
    return [runs[k] for k in sorted(runs)]


def plot_load(runs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6.4, 4.2), dpi=100)
    for r in runs:
        steps = sorted(r["steps"], key=lambda s: s["capacity_ratio"])
        xs = [s["capacity_ratio"] for s in steps]
        line, = ax.plot(xs, [s["reach_mean"] for s in steps], marker="o",
                        label="%d members, %d per tick%s" % (
                            r["members"], r["linkmsgspertick"],
                            ", %d driver processes" % r["drivers"] if r.get("drivers") else ""))
        ax.plot(xs, [s["reach_min"] for s in steps], ls=":", color=line.get_color())
    ax.axvline(1.0, color="grey", lw=0.8)
    ax.set_xscale("log")
    ax.set_ylim(0, 1.05)
    ax.set_xlabel("offered messages per member / what its links deliver (model)")
    ax.set_ylabel("share of the members a probe reached")
    ax.set_title("many searches at once (mean solid, least dotted)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(DOCS, "scaling-load.png"))
    plt.close(fig)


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
    p.add_argument("--reach-runs", nargs="*", default=[
        os.path.join(HERE, "results", name) for name in
        ("r50.json", "l100f64.json", "l250f64.json", "n1000.json")],
        help="runs with the many-sources reach scenario")
    p.add_argument("--load-runs", nargs="*", default=sorted(
        glob.glob(os.path.join(HERE, "results", "l*.json"))), help="runs with the load scenario")
    p.add_argument("--graphs", type=int, default=10, help="random graphs per size for reach")
    p.add_argument("--write", action="store_true", help="write docs/scaling-*.png and the tables")
    p.add_argument("--seed", type=int, default=7)
    args = p.parse_args()
    rng = random.Random(args.seed)
    if not any(os.path.exists(r) for r in args.reach_runs):
        sys.exit("model: no bed figures (run tests/netbed/netbed.py --json FILE first)")

    reach = check_reach([r for r in args.reach_runs if os.path.exists(r)], rng, args.graphs)
    print("\nReach from many members against the model (%d graphs of the bed's size grown as its "
          "links form; every member a source, at most 250); error = model / bed - 1; beside it "
          "a configuration model (random graphs of the bed's degree sequence)" % args.graphs)
    print("| members | TTL | bed sources | answered (bed) | within TTL, every member (measured "
          "graph) | model (least / most of the graphs) | error against the answers | against "
          "the measured graph | messages per search (bed) | model | error | configuration "
          "model | its error |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in reach:
        print("| %d | %d | %d | %.1f | %.1f | %.1f (%.1f / %.1f) | %+.1f %% | %+.1f %% | %.1f | "
              "%.1f | %+.1f %% | %.1f | %+.1f %% |" % (
                  r["n"], r["ttl"], r["sources"], r["bed_answered"], r["bed_graph_all"],
                  r["model_reached"], r["model_min"], r["model_max"], 100 * r["reach_error"],
                  100 * r["reach_error_graph"], r["bed_messages"], r["model_messages"],
                  100 * r["messages_error"], r["configuration_reached"],
                  100 * r["configuration_error"]))

    # Predictions: graphs grown as the bed's links form, at sizes no machine here can run; a
    # draw of their own, so that they do not move with the bed's figures.
    rng = random.Random(args.seed + 1)
    rows = []
    graphs = {}
    for n in SIZES:
        adj = grown_graph(n, rng)
        graphs[n] = adj
        for ttl in TTLS:
            rows.append(model_row(adj, ttl, 8 if n >= 30000 else 16, rng))
    print("\nPredicted on grown graphs, %g searches per user per minute, Query %d bytes, hit %d "
          "bytes" % (SEARCHES_PER_USER_PER_MIN, QUERY, HIT))
    print("| servents | TTL | degree mean | messages per search | reached | share of the network "
          "| messages/s per servent | bytes/s per servent | share of link capacity, one message "
          "per tick | with flow control (64) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %d | %d | %.2f | %s | %s | %.3f | %s | %s | %.3f | %.4f |" % (
            r["n"], r["ttl"], r["degree"], fmt(r["messages"]), fmt(r["reached"]),
            r["reach_share"], fmt(r["per_servent_msgs_s"]), fmt(r["per_servent_bytes_s"]),
            r["link_load"], r["link_load_flow"]))

    loads = load_runs([r for r in args.load_runs if os.path.exists(r)])
    if loads:
        print("\nMany searches at once (TTL 7, the common word); capacity ratio: what a member is "
              "offered at the rate (rate x flooding's messages per search on the measured "
              "graph) over what its links deliver at the run's messages per tick")
        print("| members | per tick | searches per member per minute | searches/s issued | "
              "capacity ratio | received msgs/s per member | dropped (full / late / queue) | "
              "probe searches | reach mean | least | last hit median ms |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for r in loads:
            if r.get("drivers"):
                continue  # in the table below, with more columns
            for st in r["steps"]:
                print("| %d | %d | %g | %.1f | %.3f | %.0f | %d / %d / %d | %d | %.3f | %.3f | "
                      "%s |" % (
                          r["members"], r["linkmsgspertick"], st["rate_per_min"],
                          st["searches_per_s"], st["capacity_ratio"],
                          st["received_msgs_s_per_member"], st["dropped_full"],
                          st["dropped_late"], st["dropped_queue_full"], st["probe_searches"],
                          st["reach_mean"], st["reach_min"], st["last_hit_ms_median"]))

        driven = [r for r in loads if r.get("drivers")]
        if driven:
            print("\nMany searches at once from several driver processes: the same, with the "
                  "cores the servents used (of the cores the bed and its drivers were pinned "
                  "to), the drops at each end of the links "
                  "still up at the end of the step and how many of them were at the tenth of the "
                  "members with the most links")
            print("| members | per tick | searches per member per minute | searches/s issued "
                  "(skipped) | capacity ratio | received msgs/s per member | servents' cores (of the bed's) | "
                  "dropped (full / late / queue) | link ends dropping, of all | drops at the "
                  "best-linked tenth | reach mean | least | last hit median ms |")
            print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
            for r in driven:
                for st in r["steps"]:
                    on_links = sum(st.get("link_dropped", [0]))
                    print("| %d | %d | %g | %.0f (%d) | %.3f | %.0f | %.2f of %d | %d / %d / %d | "
                          "%d of %d | %s | %.3f | %.3f | %s |" % (
                              r["members"], r["linkmsgspertick"], st["rate_per_min"],
                              st["searches_per_s"], st["skipped"], st["capacity_ratio"],
                              st["received_msgs_s_per_member"], st["servent_cores"],
                              r.get("cores", EARLY_CORES),
                              st["dropped_full"], st["dropped_late"], st["dropped_queue_full"],
                              st["links_dropping"], 2 * st["links"],
                              "%.0f %%" % (100.0 * st["drops_at_top_degrees"] / on_links)
                              if on_links else "-", st["reach_mean"], st["reach_min"],
                              st["last_hit_ms_median"]))
        print("\nWhere reach fell: the last step at which the probes reached at least 0.99 of "
              "the members on average, and the first below it, by their capacity ratio")
        print("| members | per tick | driver | last step reaching all: capacity ratio | first "
              "step below: capacity ratio | its reach mean |")
        print("|---|---|---|---|---|---|")
        for r in loads:
            steps = sorted(r["steps"], key=lambda st: st["capacity_ratio"])
            fell = next((st for st in steps if st["reach_mean"] < 0.99), None)
            held = [st for st in steps if st["reach_mean"] >= 0.99 and
                    (fell is None or st["capacity_ratio"] < fell["capacity_ratio"])]
            r["break"] = {"held_ratio": held[-1]["capacity_ratio"] if held else None,
                          "fell_ratio": fell["capacity_ratio"] if fell else None,
                          "fell_reach": fell["reach_mean"] if fell else None}
            print("| %d | %d | %s | %s | %s | %s |" % (
                r["members"], r["linkmsgspertick"],
                "%d processes" % r["drivers"] if r.get("drivers") else "one process",
                "%.3f" % held[-1]["capacity_ratio"] if held else "-",
                "%.3f" % fell["capacity_ratio"] if fell else "none (reach held)",
                "%.3f" % fell["reach_mean"] if fell else "-"))

    # 100,000 servents with flow control: the links carry every row; what a servent's line
    # does not carry waits past its age and is dropped.
    adj = graphs[100000]
    lines = [("none", float("inf")), ("1 Mbit/s", 125000), ("10 Mbit/s", 1250000)]
    restated = []
    sources = rng.sample(range(len(adj)), 6)
    for ttl in TTLS:
        full = next(r for r in rows if r["n"] == 100000 and r["ttl"] == ttl)
        for name, line in lines:
            keep, reached, offered = with_a_line(adj, ttl, line, sources)
            restated.append({"ttl": ttl, "line": name, "offered_bytes_s": full[
                "per_servent_bytes_s"], "link_load_flow": full["link_load_flow"],
                "keep": round(keep, 3), "reach_share": round(reached, 4)})
    print("\n100,000 servents with flow control (64 messages a tick per link): share of the "
          "links' capacity used, and with a downstream line of a given speed the share of Query "
          "copies that get through before their age runs out and the reach that remains (6 "
          "sources, the same for every line)")
    print("| TTL | bytes/s a servent is offered | share of link capacity | line | Queries "
          "through | share of the network reached |")
    print("|---|---|---|---|---|---|")
    for r in restated:
        print("| %d | %s | %.3f | %s | %.3f | %.4f |" % (
            r["ttl"], fmt(r["offered_bytes_s"]), r["link_load_flow"], r["line"], r["keep"],
            r["reach_share"]))

    if args.write:
        write_plots(rows, reach)
        if loads:
            plot_load(loads)
        with open(os.path.join(HERE, "results", "model.json"), "w") as f:
            json.dump({"rows": rows, "reach": reach, "restated": restated,
                       "load": [{k: v for k, v in r.items() if k != "steps"} for r in loads]},
                      f, indent=1)


def write_plots(rows, check):
    """The predictions by TTL and the reach check."""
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
        ax.plot([r["ttl"] for r in pts], [100 * r["reach_error"] for r in pts], marker="o",
                label="%d members" % n)
    ax.axhline(0.0, color="grey", lw=0.8)
    ax.axhspan(-20, 20, color="grey", alpha=0.1)
    ax.set_xticks([1, 2, 3, 4])
    ax.set_xlabel("TTL")
    ax.set_ylabel("%")
    ax.set_title("model against the bed: members reached, model / bed - 1")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(DOCS, "scaling-check.png"))
    plt.close(fig)


if __name__ == "__main__":
    main()
