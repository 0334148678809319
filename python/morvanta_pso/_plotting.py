"""The picture of a cross over its points, with matplotlib, which only
morvanta_pso.plot needs."""

from matplotlib.patches import Circle


def draw(ax, points, cross, radius):
    # The radius beyond which a point counts as an outlier, around the centre.
    ax.add_patch(Circle((cross.x, cross.y), radius, fill=False, linestyle="--",
                        color="#909090", label=f"radius {radius:g}"))
    ax.scatter(points[:, 0], points[:, 1], s=6, color="#4a7ab0", label="points")
    # The arms last, thin, so that the points show on both sides of them.
    arms = cross.arms(radius)
    ax.plot(arms[:3, 0], arms[:3, 1], color="#d62728", linewidth=1.5, label="cross found")
    ax.plot(arms[3:, 0], arms[3:, 1], color="#d62728", linewidth=1.5)
    # Equal units on both axes, so that the arms meet at a right angle on the page.
    ax.set_aspect("equal", adjustable="datalim")
    ax.grid(color="#e0e0e0")
    ax.set_axisbelow(True)
    ax.set_title("centre (%g, %g), angle %g\u00b0, fitness %g"
                 % (cross.x, cross.y, cross.degrees, cross.fitness))
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.06), ncol=3, frameon=False)
    return ax
