"""The picture of a cross over its points, with matplotlib, which only
morvanta_pso.plot needs."""

from matplotlib.patches import Circle


def draw(ax, points, cross, radius):
    # Several crosses on one Axes compose: the points are drawn once, each
    # cross gets a label of its own, and the legend has one entry a thing.
    drawn = getattr(ax, "_morvanta_pso_crosses", 0)
    ax._morvanta_pso_crosses = drawn + 1
    suffix = "" if drawn == 0 else f" {drawn + 1}"
    # The radius beyond which a point counts as an outlier, around the centre.
    ax.add_patch(Circle((cross.x, cross.y), radius, fill=False, linestyle="--",
                        color="#909090", label=f"radius {radius:g}" if drawn == 0 else None))
    if not _already_drawn(ax, points):
        ax.scatter(points[:, 0], points[:, 1], s=6, color="#4a7ab0",
                   label="points" if drawn == 0 else None)
    # The arms last, thin, so that the points show on both sides of them.
    arms = cross.arms(radius)
    color = "#d62728" if drawn == 0 else f"C{(drawn + 1) % 10}"
    ax.plot(arms[:3, 0], arms[:3, 1], color=color, linewidth=1.5, label="cross found" + suffix)
    ax.plot(arms[3:, 0], arms[3:, 1], color=color, linewidth=1.5)
    # Equal units on both axes, so that the arms meet at a right angle on the page.
    ax.set_aspect("equal", adjustable="datalim")
    ax.grid(color="#e0e0e0")
    ax.set_axisbelow(True)
    title = "centre (%g, %g), angle %g\u00b0, fitness %g" % (cross.x, cross.y, cross.degrees,
                                                           cross.fitness)
    ax.set_title(title if drawn == 0 else f"{drawn + 1} crosses; the last: {title}")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.06), ncol=3, frameon=False)
    return ax


def _already_drawn(ax, points):
    """Whether a scatter of these very points is on the Axes already."""
    import numpy as np
    for collection in ax.collections:
        offsets = collection.get_offsets()
        if offsets.shape == points.shape and np.array_equal(offsets, points):
            return True
    return False
