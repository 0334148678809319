#!/usr/bin/env python3
"""How often each search finds the true cross, family by family.

    PYTHONPATH=build/python /usr/bin/python3 bench/success.py [--table T,...] [options]

--table search (the default) is the table below; the others:

  settings  every family (and NOISE_SWEEP's) with the inlier distance fixed at
            1, 2, 3 and 4, estimated (inlier_distance="auto", the default box
            and radius) and with every setting from the data (auto=True), for
            the swarm and the robust search, and auto=True certified on the
            families of --certified (--certified-seeds seeds each); 10 seeds.
            The last lines name the families with σ from 0.2 to 4 where an
            estimate did worse than the best fixed distance, and by how much.
  scales    a few families in millimetres, metres, kilometres and moved to
            5e6: auto=True with no other setting (the tolerance scaled too).
  strokes   crosses drawn with strokes 4 to 20 wide, points filling them:
            success and the share centred within 1 of the strokes' middle.
  refine    clean scenes (n points an arm uniform over ±15, noise σ across,
            no outliers): the search's and the refit's centre RMS error and
            angle RMS error over the Cramér–Rao bound, σ√(2/n) and
            σ√(3/(2n))/L, and how often the refit's 95 % intervals hold the
            truth; --seeds scenes a row (200), defaults and auto=True; the
            last columns one standard error of the refit's two ratios and of a
            share near 0.95.

For every family of bench/scenes.py and seeds 0..SEEDS-1 it runs the default
swarm (one run), the best of five default runs (restarts=5) and the robust
search, and counts a success where the centre lies within 1 of the truth and
the angle within 1 degree of it, modulo a quarter turn. On the first SAMPLE
seeds of each family it also finds the score's own optimum at great cost: a
grid of centres every 2.5 units and angles every 3 degrees (scored in numpy,
only to rank), then the simplex on the exact score (morvanta_pso.cross_fitness)
from the best grid cells, the truth and every method's result; the best
exact fitness wins; and whether the robust cross's fitness is within 0.1 % of
the optimum's. On every seed, the least-squares refit of the robust cross on
its inliers (as RANSAC ends; column lsq), to compare with the score's own
optimum where there are few inliers and much noise.

Times are wall-clock milliseconds per scene, one thread unless --threads
says; the last line gives the ratio of the robust search's time to the
default's in wall-clock and in CPU time (which a busy machine disturbs
less). The machine should be quiet; the table says nothing about that.

Options: --seeds N (30), --sample N (2), --families a,b,... (all), --scale X
(point counts times X), --threads N (1), --csv FILE (one row a run); the
search table's alone but --seeds, --families and --threads.
"""

import argparse
import math
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import morvanta_pso as mp  # noqa: E402
from scenes import (FAMILIES, NOISE_SWEEP, QUARTER, SIDE, inner_centre, random_angle,  # noqa: E402
                    scene, stroke_scene, success)

RADIUS, DISTANCE = 20.0, 2.0


def grid_candidates(points, keep=25, step=2.5, angle_step=math.radians(3.0)):
    """The best cells of a grid over the box, by the score's own formula in numpy."""
    angles = np.arange(-0.2, -0.2 + QUARTER, angle_step)
    cos, sin = np.cos(angles), np.sin(angles)
    axis = np.arange(0.0, SIDE + 1e-9, step)
    cells = int(math.ceil(SIDE / RADIUS))
    cx = np.clip((points[:, 0] // RADIUS).astype(int), -1, cells)
    cy = np.clip((points[:, 1] // RADIUS).astype(int), -1, cells)
    results = []
    for i in range(cells + 1):
        xs = axis[(axis >= i * RADIUS) & (axis < (i + 1) * RADIUS)]
        if i == cells:
            xs = axis[axis >= i * RADIUS]
        for j in range(cells + 1):
            ys = axis[(axis >= j * RADIUS) & (axis < (j + 1) * RADIUS)]
            if j == cells:
                ys = axis[axis >= j * RADIUS]
            if len(xs) == 0 or len(ys) == 0:
                continue
            near = points[(abs(cx - i) <= 1) & (abs(cy - j) <= 1)]
            X, Y = np.meshgrid(xs, ys, indexing="ij")
            X, Y = X.ravel(), Y.ravel()
            if len(near) == 0:
                continue
            dx = near[None, :, 0] - X[:, None]
            dy = near[None, :, 1] - Y[:, None]
            inside = dx * dx + dy * dy <= RADIUS * RADIUS
            d1 = np.abs(dx[:, :, None] * sin - dy[:, :, None] * cos)
            d2 = np.abs(dx[:, :, None] * cos + dy[:, :, None] * sin)
            gain = (np.minimum(np.minimum(d1, d2), DISTANCE) - DISTANCE) * inside[:, :, None]
            score = -(DISTANCE * len(points) + gain.sum(axis=1))
            for c in range(len(X)):
                a = int(np.argmax(score[c]))
                results.append((score[c, a], X[c], Y[c], angles[a]))
    results.sort(key=lambda r: -r[0])
    kept = []
    for s, x, y, a in results:
        if all(math.hypot(x - k[0], y - k[1]) > 6 for k in kept):
            kept.append((x, y, a))
            if len(kept) == keep:
                break
    return kept


def exact(points, c):
    x = min(max(c[0], 0.0), SIDE)
    y = min(max(c[1], 0.0), SIDE)
    return mp.cross_fitness(points, x, y, c[2]), (x, y, c[2])


def polish(points, start, steps=(1.0, 1.0, 0.05), evaluations=400):
    """The simplex on the exact score, restarted while it improves."""
    best_f, best = exact(points, start)
    used = 0
    while used < evaluations:
        simplex = [np.array(best, dtype=float)]
        for d in range(3):
            v = np.array(best, dtype=float)
            v[d] += steps[d]
            simplex.append(v)
        scores = [exact(points, v)[0] for v in simplex]
        used += 3
        while used < evaluations:
            order = np.argsort(scores)[::-1]
            simplex = [simplex[k] for k in order]
            scores = [scores[k] for k in order]
            if max(np.abs(v - simplex[0]).max() for v in simplex[1:]) < 1e-6:
                break
            centroid = np.mean(simplex[:3], axis=0)
            worst = simplex[3]
            r = centroid + (centroid - worst)
            fr = exact(points, r)[0]
            used += 1
            if fr > scores[0]:
                e = centroid + 2 * (centroid - worst)
                fe = exact(points, e)[0]
                used += 1
                simplex[3], scores[3] = (e, fe) if fe > fr else (r, fr)
            elif fr > scores[2]:
                simplex[3], scores[3] = r, fr
            else:
                c = centroid + 0.5 * ((r if fr > scores[3] else worst) - centroid)
                fc = exact(points, c)[0]
                used += 1
                if fc > max(fr, scores[3]):
                    simplex[3], scores[3] = c, fc
                else:
                    for k in range(1, 4):
                        simplex[k] = simplex[0] + 0.5 * (simplex[k] - simplex[0])
                        scores[k] = exact(points, simplex[k])[0]
                    used += 3
        k = int(np.argmax(scores))
        f, c = exact(points, simplex[k])
        if f > best_f:
            best_f, best = f, c
        else:
            break
    return best_f, best


def optimum(points, starts):
    best = (-math.inf, None)
    for s in grid_candidates(points) + list(starts):
        f, c = polish(points, s)
        if f > best[0]:
            best = (f, c)
    return best


def least_squares_refit(points, cross, rounds=5):
    """The cross refitted to its inliers by least squares, the inliers taken anew each round."""
    x, y, a = cross
    for _ in range(rounds):
        labels = mp.classify(points, (x, y, a), radius=RADIUS, inlier_distance=DISTANCE)
        p1, p2 = points[labels == 1], points[labels == 2]
        if len(p1) + len(p2) < 4:
            break
        # For a given angle the centre is linear; the angle by a fine 1-D search.
        def fit(angle):
            c, s = math.cos(angle), math.sin(angle)
            rows = np.concatenate([np.column_stack((np.full(len(p1), -s), np.full(len(p1), c))),
                                   np.column_stack((np.full(len(p2), c), np.full(len(p2), s)))])
            rhs = np.concatenate([-s * p1[:, 0] + c * p1[:, 1], c * p2[:, 0] + s * p2[:, 1]])
            centre, *_ = np.linalg.lstsq(rows, rhs, rcond=None)
            return float(((rows @ centre - rhs) ** 2).sum()), centre
        lo, hi = a - 0.05, a + 0.05
        for _ in range(60):
            m1, m2 = lo + (hi - lo) / 3, hi - (hi - lo) / 3
            if fit(m1)[0] < fit(m2)[0]:
                hi = m2
            else:
                lo = m1
        a = (lo + hi) / 2
        x, y = fit(a)[1]
    return float(x), float(y), a


def timed(f):
    t, c = time.perf_counter(), time.process_time()
    r = f()
    return r, time.perf_counter() - t, time.process_time() - c


def search_table(args):
    families = args.families.split(",") if args.families else list(FAMILIES)
    args.seeds = args.seeds or 30
    methods = {
        "default": dict(),
        "best_of_5": dict(restarts=5),
        "robust": dict(method="robust"),
    }
    rows = []
    header = ("family", "points", "default", "best_of_5", "robust", "optimum", "lsq", "robust_at_opt",
              "ms_default", "ms_best_of_5", "ms_robust")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    totals = {m: [] for m in methods}
    opt_all, lsq_all, reach_all = [], [], []
    times = {m: [] for m in methods}
    cpus = {m: [] for m in methods}
    for family in families:
        hits = {m: 0 for m in methods}
        ms = {m: 0.0 for m in methods}
        opt_hits, lsq_hits, reach, sampled = 0, 0, 0, 0
        sizes = []
        for seed in range(args.seeds):
            points, truth = scene(family, seed, args.scale)
            sizes.append(len(points))
            found = {}
            for m, kw in methods.items():
                c, t, cpu = timed(lambda: mp.find_cross(points, seed=seed, threads=args.threads, **kw))
                found[m] = c
                ok = success((c.x, c.y, c.angle), truth)
                hits[m] += ok
                totals[m].append(ok)
                ms[m] += t * 1000
                times[m].append(t)
                cpus[m].append(cpu)
                rows.append((family, seed, m, c.x, c.y, c.angle, c.fitness, c.evaluations, ok, t))
            r = found["robust"]
            lsq = least_squares_refit(points, (r.x, r.y, r.angle))
            lsq_ok = success(lsq, truth)
            lsq_hits += lsq_ok
            lsq_all.append(lsq_ok)
            rows.append((family, seed, "lsq_refit", *lsq, mp.cross_fitness(points, lsq), 0, lsq_ok,
                         0.0))
            if seed < args.sample:
                sampled += 1
                starts = [truth] + [(c.x, c.y, c.angle) for c in found.values()]
                f, c = optimum(points, starts)
                ok = success(c, truth)
                opt_hits += ok
                opt_all.append(ok)
                r = found["robust"]
                reached = r.fitness >= f - 1e-3 * abs(f)
                reach += reached
                reach_all.append(reached)
                rows.append((family, seed, "optimum", *c, f, 0, ok, 0.0))
        n = args.seeds
        cells = [family, str(int(np.median(sizes)))] + [f"{hits[m] / n:.2f}" for m in methods]
        cells += [f"{opt_hits}/{sampled}", f"{lsq_hits / n:.2f}", f"{reach}/{sampled}"]
        cells += [f"{ms[m] / n:.1f}" for m in methods]
        print("| " + " | ".join(cells) + " |", flush=True)
    cells = ["all", ""] + [f"{np.mean(totals[m]):.3f}" for m in methods]
    cells += [f"{np.mean(opt_all):.3f}" if opt_all else "-", f"{np.mean(lsq_all):.3f}" if lsq_all else "-",
              f"{np.mean(reach_all):.3f}" if reach_all else "-"]
    cells += [f"{1000 * np.mean(times[m]):.1f}" for m in methods]
    print("| " + " | ".join(cells) + " |")
    print(f"robust time / default time: {np.sum(times['robust']) / np.sum(times['default']):.2f} "
          f"(wall-clock), {np.sum(cpus['robust']) / np.sum(cpus['default']):.2f} (CPU time)")
    if args.csv:
        with open(args.csv, "w") as out:
            out.write("family,seed,method,x,y,angle,fitness,evaluations,success,seconds\n")
            for r in rows:
                out.write(",".join(str(v) for v in r) + "\n")



# The noise of each family, for the settings table's target: auto must do as well as the best
# fixed distance where σ is a tenth of the default distance to twice it.
NOISE = {"noise0.1": 0.1, "noise0.2": 0.2, "noise1": 1.0, "noise2": 2.0, "noise3": 3.0,
         "noise4": 4.0, "edge_noise1": 1.0, "few_noisy": 2.0, "noise2_out80": 2.0,
         "arm10_noise1": 1.0}
FIXED = (1.0, 2.0, 3.0, 4.0)


def row(cells):
    print("| " + " | ".join(cells) + " |", flush=True)


def head(names):
    row(names)
    print("|" + "---|" * len(names))


def hit(points, truth, seed, threads, tolerance=1.0, **kw):
    c = mp.find_cross(points, seed=seed, threads=threads, **kw)
    return success((c.x, c.y, c.angle), truth, centre_tolerance=tolerance), c


def settings_table(args):
    """Fixed distances against the distance, and every setting, taken from the data."""
    families = args.families.split(",") if args.families else list(FAMILIES) + list(NOISE_SWEEP)
    seeds = args.seeds or 10
    certified = args.certified.split(",") if args.certified else []
    runs = {}
    for prefix, method in (("", "swarm"), ("robust ", "robust")):
        runs.update({f"{prefix}d{d:g}": dict(method=method, inlier_distance=d) for d in FIXED})
        runs[f"{prefix}dist auto"] = dict(method=method, inlier_distance="auto")
        runs[f"{prefix}auto"] = dict(method=method, auto=True)
    runs["certified auto"] = dict(method="certified", auto=True)
    head(["family", "σ", *runs, "distance of dist auto", "distance of auto", "radius of auto", "ms d2",
          "ms auto"])
    misses = {m: [] for prefix in ("", "robust ") for m in (f"{prefix}dist auto", f"{prefix}auto")}
    checked, pooled = 0, {m: [] for m in runs}
    for family in families:
        hits = {m: [] for m in runs}
        ms = {m: 0.0 for m in runs}
        settings = {"dist auto": [], "auto": []}
        for seed in range(seeds):
            points, truth = scene(family, seed)
            for m, kw in runs.items():
                if m == "certified auto" and (family not in certified or seed >= args.certified_seeds):
                    continue
                (ok, c), t, _ = timed(lambda: hit(points, truth, seed, args.threads, **kw))
                hits[m].append(ok)
                ms[m] += 1000 * t
                if m in settings:
                    settings[m].append((c.inlier_distance, c.radius))
        sigma = NOISE.get(family, 0.5)
        share = {m: np.mean(v) if v else None for m, v in hits.items()}
        if 0.2 <= sigma <= 4.0:
            checked += 1
            for m, v in hits.items():
                pooled[m] += v
            for m in misses:
                prefix = m[:-len("auto")].replace("dist ", "")
                best = max(share[f"{prefix}d{d:g}"] for d in FIXED)
                if share[m] < best:
                    misses[m].append(f"{family} ({share[m]:.2f} against {best:.2f})")
        cells = [family, f"{sigma:g}"]
        cells += [f"{share[m]:.2f}" if share[m] is not None else "" for m in runs]
        cells += [f"{np.median([d for d, _ in settings[m]]):.2f}" for m in settings]
        cells += [f"{np.median([r for _, r in settings['auto']]):.1f}"]
        cells += [f"{ms['d2'] / seeds:.1f}", f"{ms['auto'] / seeds:.1f}"]
        row(cells)
    row(["all with σ 0.2–4", ""] + [f"{np.mean(v):.3f}" if v else "" for v in pooled.values()]
        + [""] * 5)
    for m, missed in misses.items():
        print(f"{m} below the best fixed distance on {len(missed)} of {checked} families with "
              f"σ 0.2–4" + (": " + ", ".join(missed) if missed else ""))


# Units of the same scene: millimetres, metres, kilometres, and map coordinates around 5e6.
UNITS = {"×0.001": (1e-3, 0.0), "×1": (1.0, 0.0), "×1000": (1e3, 0.0), "+5e6": (1.0, 5e6),
         "×0.001 +5e6": (1e-3, 5e6)}


def scales_table(args):
    """The scenes scaled and moved: auto=True must find the cross with no other setting."""
    families = args.families.split(",") if args.families else \
        ["base", "arm10", "arm30", "noise0.1", "noise1", "noise2", "noise3", "out0", "out60", "n500",
         "n5000", "edge", "corner", "gap_centre", "out80", "clutter5", "two_crosses"]
    seeds = args.seeds or 10
    head(["family", *[f"{u} defaults" for u in UNITS][:1], *[f"{u} auto" for u in UNITS],
          *[f"{u} robust auto" for u in UNITS]])
    total = {u: [] for u in UNITS}
    for family in families:
        plain, auto, robust = [], {u: [] for u in UNITS}, {u: [] for u in UNITS}
        for seed in range(seeds):
            points, truth = scene(family, seed)
            for u, (k, shift) in UNITS.items():
                p = np.ascontiguousarray(points * k + shift)
                tr = (truth[0] * k + shift, truth[1] * k + shift, truth[2])
                if u == "×0.001":
                    plain.append(hit(p, tr, seed, args.threads, tolerance=k)[0])
                ok = hit(p, tr, seed, args.threads, tolerance=k, auto=True)[0]
                auto[u].append(ok)
                total[u].append(ok)
                robust[u].append(hit(p, tr, seed, args.threads, tolerance=k, method="robust",
                                     auto=True)[0])
        row([family, f"{np.mean(plain):.2f}", *[f"{np.mean(auto[u]):.2f}" for u in UNITS],
             *[f"{np.mean(robust[u]):.2f}" for u in UNITS]])
    print("auto=True over these families: " +
          ", ".join(f"{u} {np.mean(v):.3f}" for u, v in total.items()))


def strokes_table(args):
    """Crosses drawn with thick strokes, points filling them: is the centre on the strokes'
    middle? Success as elsewhere (within 1 and 1°), and beside it the share centred (within 1,
    whatever the angle)."""
    seeds = args.seeds or 10
    runs = {"defaults": dict(), "robust": dict(method="robust"), "auto": dict(auto=True),
            "robust auto": dict(method="robust", auto=True),
            "certified auto": dict(method="certified", auto=True)}
    head(["stroke width", *runs, *[f"centred {m}" for m in runs], "auto distance", "auto radius"])
    for width in (4.0, 8.0, 14.0, 20.0):
        hits = {m: [] for m in runs}
        off = {m: [] for m in runs}
        settings = []
        for seed in range(seeds):
            points, truth = stroke_scene(width, seed)
            for m, kw in runs.items():
                if m == "certified auto" and seed >= args.certified_seeds:
                    continue
                ok, c = hit(points, truth, seed, args.threads, **kw)
                hits[m].append(ok)
                off[m].append(math.hypot(c.x - truth[0], c.y - truth[1]) <= 1.0)
                if m == "auto":
                    settings.append((c.inlier_distance, c.radius))
        row([f"{width:g}", *[f"{np.mean(hits[m]):.2f}" for m in runs],
             *[f"{np.mean(off[m]):.2f}" for m in runs],
             f"{np.median([s[0] for s in settings]):.2f}", f"{np.median([s[1] for s in settings]):.2f}"])


def clean_scene(rng, n, sigma, arm):
    """n points on each arm, uniform over ±arm, Gaussian noise sigma across, no outliers."""
    centre, angle = inner_centre(rng), random_angle(rng)
    c, s = math.cos(angle), math.sin(angle)
    parts = []
    for dx, dy in ((c, s), (-s, c)):
        along = arm * (2.0 * rng.random(n) - 1.0)
        across = sigma * rng.standard_normal(n)
        parts.append(np.column_stack((centre[0] + along * dx - across * dy,
                                      centre[1] + along * dy + across * dx)))
    points = np.concatenate(parts)
    return np.ascontiguousarray(points[rng.permutation(len(points))]), (*centre, angle)


def angle_off(a, b):
    return (a - b + QUARTER / 2) % QUARTER - QUARTER / 2


def refine_table(args):
    """The search's cross and its refit against the Cramér–Rao bound, and how often the
    refit's 95 % intervals hold the truth; the default settings, then auto=True."""
    scenes_a_row = args.seeds or 200
    arm = 15.0
    head(["settings", "n an arm", "σ", "centre / bound searched", "centre / bound refined",
          "angle / bound searched", "angle / bound refined", "cover x", "cover y", "cover angle",
          "σ̂ / σ", "missed", "± centre", "± angle", "± cover"])
    for settings, kw in (("defaults", dict()), ("auto", dict(auto=True))):
        for n in (25, 100, 400, 1600):
            for sigma in (0.1, 0.3, 0.5, 0.7):
                rng = np.random.default_rng([n, int(sigma * 1000), 7])
                centre_bound = sigma * math.sqrt(2.0 / n)
                angle_bound = sigma * math.sqrt(3.0 / (2.0 * n)) / arm
                sq = {"searched": [], "refined": []}
                ang = {"searched": [], "refined": []}
                cover, ratio, missed = [], [], 0
                for k in range(scenes_a_row):
                    points, truth = clean_scene(rng, n, sigma, arm)
                    c = mp.find_cross(points, seed=k, threads=args.threads, refine=True, **kw)
                    s = c.searched
                    # A search that missed the cross (not merely the angle's tolerance of 1°,
                    # which the bound itself nears at 25 points an arm) is left out: one such
                    # scene would be the whole RMS.
                    if not c.refined or not success((s.x, s.y, s.angle), truth, 1.0, math.radians(5.0)):
                        missed += 1
                        continue
                    for name, f in (("searched", s), ("refined", c)):
                        sq[name].append((f.x - truth[0]) ** 2 + (f.y - truth[1]) ** 2)
                        ang[name].append(angle_off(f.angle, truth[2]) ** 2)
                    cover.append((abs(c.x - truth[0]) <= 1.96 * c.x_error,
                                  abs(c.y - truth[1]) <= 1.96 * c.y_error,
                                  abs(angle_off(c.angle, truth[2])) <= 1.96 * c.angle_error))
                    ratio.append(c.sigma / sigma)
                cells = [settings, str(n), f"{sigma:g}"]
                if not cover:
                    row(cells + ["-"] * 8 + [str(missed)] + ["-"] * 3)
                    continue
                cells += [f"{math.sqrt(np.mean(sq[m])) / centre_bound:.3f}" for m in sq]
                cells += [f"{math.sqrt(np.mean(ang[m])) / angle_bound:.3f}" for m in ang]
                cells += [f"{v:.3f}" for v in np.mean(cover, axis=0)]
                cells += [f"{np.mean(ratio):.3f}", str(missed)]
                # One standard error of the refit's ratios (sqrt(m) / bound, m a mean of
                # squares: the ratio times se(m) / (2 m)) and of a share near 0.95.
                for squares, bound in ((sq["refined"], centre_bound), (ang["refined"], angle_bound)):
                    mean = np.mean(squares)
                    spread = np.std(squares) / math.sqrt(len(squares))
                    cells.append(f"{math.sqrt(mean) / bound * spread / (2 * mean):.3f}")
                cells.append(f"{math.sqrt(0.95 * 0.05 / len(cover)):.4f}")
                row(cells)


TABLES = {"search": search_table, "settings": settings_table, "scales": scales_table,
          "strokes": strokes_table, "refine": refine_table}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--table", default="search")
    ap.add_argument("--seeds", type=int)
    ap.add_argument("--sample", type=int, default=2)
    ap.add_argument("--families")
    ap.add_argument("--certified", default="base,noise1,noise3,edge,corner,two_crosses,clutter5")
    ap.add_argument("--certified-seeds", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--csv")
    args = ap.parse_args()
    warnings.simplefilter("ignore", mp.CrossWarning)
    for name in args.table.split(","):
        if name not in TABLES:
            ap.error(f"--table takes {', '.join(TABLES)}, not {name}")
        TABLES[name](args)


if __name__ == "__main__":
    main()
