#!/usr/bin/env python3
"""How often each search finds the true cross, family by family.

    PYTHONPATH=build/python /usr/bin/python3 bench/success.py [options]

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
(point counts times X), --threads N (1), --csv FILE (one row a run).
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
from scenes import FAMILIES, QUARTER, SIDE, scene, success  # noqa: E402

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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", type=int, default=30)
    ap.add_argument("--sample", type=int, default=2)
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--csv")
    args = ap.parse_args()
    warnings.simplefilter("ignore", mp.CrossWarning)
    families = args.families.split(",")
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


if __name__ == "__main__":
    main()
