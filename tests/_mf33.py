"""A first-order reference for cross-section spreads, independent of Kova's own fold: an MF33 self block
read straight from an ENDF-6 file, and partial rates of a lin-lin cross section under a histogram flux
(flat inside each group) on the block's cells."""
import numpy as np


def endf_float(field):
    """An ENDF-6 number, with or without the E of its exponent (1.063292+7)."""
    field = field.strip()
    if not field:
        return 0.0
    for k in range(len(field) - 1, 0, -1):
        if field[k] in "+-" and field[k - 1] not in "eE":
            return float(field[:k] + "e" + field[k:])
    return float(field)


def self_block(path, mt):
    """The energy grid and relative covariance matrix of `mt` when MF33 states it as one subsection with
    one LB=5 symmetric (LS=1) self block; None for any other layout."""
    rows = [line for line in open(path) if line[70:72].strip() == "33" and line[72:75].strip() == str(mt)]
    if len(rows) < 4:
        return None
    head, sub, lst = rows[0], rows[1], rows[2]
    if int(head[55:66]) != 1 or [int(sub[k:k + 11]) for k in (22, 33, 44, 55)] != [0, mt, 0, 1]:
        return None
    ls, lb, nt, ne = (int(lst[k:k + 11]) for k in (22, 33, 44, 55))
    if (ls, lb) != (1, 5) or nt != ne * (ne - 1) // 2 + ne:
        return None
    values = []
    for line in rows[3:]:
        values += [endf_float(line[k:k + 11]) for k in range(0, 66, 11)]
        if len(values) >= nt:
            break
    grid, upper = np.array(values[:ne]), values[ne:nt]
    n = ne - 1
    m = np.zeros((n, n))
    m[np.triu_indices(n)] = upper
    return grid, m + np.triu(m, 1).T


def cumulative(energies, xs):
    """x -> the integral of the lin-lin cross section from its first energy to x (0 below, constant above)."""
    e, s = np.asarray(energies, float), np.asarray(xs, float)
    nodes = np.concatenate([[0.0], np.cumsum(0.5 * (s[1:] + s[:-1]) * np.diff(e))])

    def at(x):
        x = np.clip(np.asarray(x, float), e[0], e[-1])
        k = np.clip(np.searchsorted(e, x, side="right") - 1, 0, len(e) - 2)
        sx = s[k] + (s[k + 1] - s[k]) * (x - e[k]) / (e[k + 1] - e[k])
        return nodes[k] + 0.5 * (s[k] + sx) * (x - e[k])
    return at


def partial_rates(edges, values, grid, integral):
    """Per cell of `grid`, the cross section (its running integral `integral`) times the histogram flux
    (group fluxes `values` on `edges`, normalised to 1, flat in each group) integrated over the cell."""
    edges, values = np.asarray(edges, float), np.asarray(values, float)
    density = values / values.sum() / np.diff(edges)
    out = np.zeros(len(grid) - 1)
    for c in range(len(grid) - 1):
        lo, hi = np.maximum(edges[:-1], grid[c]), np.minimum(edges[1:], grid[c + 1])
        inside = hi > lo
        out[c] = np.sum(density[inside] * (integral(hi[inside]) - integral(lo[inside])))
    return out


def first_order_spread(m, partials, fluences):
    """Relative standard deviation, to first order, of a product made by one channel under several
    spectra with the given fluences: the fold of the fluence-weighted sum of their partial rates."""
    total = sum(f * p for f, p in zip(fluences, partials))
    return float(np.sqrt(total @ m @ total) / total.sum())
