"""Pictures of a tandil classifier on make_moons: decision boundary and convergence curve.

The boundary shows the support vectors; the curve is the violation and the dual objective
against steps, recorded from the solver's callback.

Run:  PYTHONPATH=<directory holding tandil.so>:<repository root> python3 examples/decision_boundary.py [OUT_DIR]
Writes decision_boundary.png and convergence.png to OUT_DIR (default: the current directory).
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from sklearn.datasets import make_moons  # noqa: E402

import tandil  # noqa: E402
from tandil_sklearn import TandilClassifier  # noqa: E402

C = 10.0
GAMMA = 2.0
TOL = 1e-3
GRID_POINTS = 300
SEED = 0


def draw_boundary(model, X, y, path):
    pad = 0.5
    xs = np.linspace(X[:, 0].min() - pad, X[:, 0].max() + pad, GRID_POINTS)
    ys = np.linspace(X[:, 1].min() - pad, X[:, 1].max() + pad, GRID_POINTS)
    gx, gy = np.meshgrid(xs, ys)
    values = model.decision_function(np.column_stack([gx.ravel(), gy.ravel()])).reshape(gx.shape)
    limit = np.abs(values).max()

    fig, ax = plt.subplots(figsize=(7, 5.5))
    shade = ax.contourf(gx, gy, values, levels=40, cmap="RdBu", vmin=-limit, vmax=limit, alpha=0.8)
    ax.contour(gx, gy, values, levels=[-1.0, 0.0, 1.0], colors="k",
               linestyles=["--", "-", "--"], linewidths=[1, 2, 1])
    ax.scatter(X[:, 0], X[:, 1], c=y, cmap="RdBu", edgecolors="k", s=22, zorder=3)
    sv = model.support_vectors_
    ax.scatter(sv[:, 0], sv[:, 1], s=90, facecolors="none", edgecolors="gold", linewidths=1.5,
               zorder=4, label="support vectors ({})".format(len(sv)))
    fig.colorbar(shade, ax=ax, label="decision value")
    ax.set_title("TandilClassifier(C={:g}, gamma={:g}) on make_moons: boundary (solid), "
                 "margins (dashed)".format(C, GAMMA), fontsize=10)
    ax.legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def record_convergence(X, y):
    """The solver's progress at every step, from its callback."""
    lmbda = 1.0 / C
    trace = []

    def callback(progress):
        trace.append((progress["steps"], progress["violation"], progress["value"]))

    labels = np.where(y == 1, 1.0, -1.0)
    result = tandil.solveClassification(X.tolist(), labels.tolist(), lmbda, GAMMA,
                                        tol=TOL * lmbda, callback=callback, callbackPeriod=1)
    # The record at step s carries the violation measured at step s - 1 (step 1's has none
    # yet); the result carries the one measured at its last step, which the title quotes.
    trace = [(step - 1, v, objective) for step, v, objective in trace[1:]]
    trace.append((result["steps"], result["violation"], result["value"]))
    steps, violation, value = (np.array(column) for column in zip(*trace))
    return steps, violation, value, result


def draw_convergence(steps, violation, value, result, path):
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(7, 5.5))
    top.semilogy(steps, violation, lw=1)
    top.axhline(TOL, color="r", ls="--", lw=1, label="tolerance")
    top.set_ylabel("violation")
    top.legend()
    bottom.plot(steps, value, lw=1.5)
    bottom.set_ylabel("dual objective (estimate)")
    bottom.set_xlabel("step")
    top.set_title("Convergence of one solve: {} steps, final violation {:.1e}".format(
        result["steps"], result["violation"]), fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(out_dir):
    X, y = make_moons(n_samples=300, noise=0.2, random_state=SEED)
    model = TandilClassifier(C=C, gamma=GAMMA, tol=TOL).fit(X, y)
    print("training accuracy {:.3f}, {} support vectors, {} steps".format(
        model.score(X, y), len(model.support_), int(model.n_iter_[0])))
    draw_boundary(model, X, y, os.path.join(out_dir, "decision_boundary.png"))
    draw_convergence(*record_convergence(X, y), path=os.path.join(out_dir, "convergence.png"))
    print("wrote decision_boundary.png and convergence.png to {}".format(os.path.abspath(out_dir)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
