"""Reference for the pair distribution (rdf).

Brute force: every pair, every lattice shift that can hold the minimum image
within the cutoff, distances in Cartesian coordinates, histogram by
floor(d / dr). Nothing is shared with the compiled neighbour search.
"""

import itertools

import numpy as np

from reference_common import minimum_image_sq, plane_spacings, selected_frames


RDF_AXES = {1: (0, 1, 2), 2: (0, 1), 3: (0, 2), 4: (1, 2), 5: (0,), 6: (1,), 7: (2,)}


def subspace_rows(cell, mode_int):
    return np.asarray(cell, dtype=np.float64)[list(RDF_AXES[mode_int])]


def subspace_measure_numpy(rows):
    if len(rows) == 3:
        with np.errstate(invalid="ignore"):
            return abs(np.linalg.det(rows))
    if len(rows) == 2:
        return np.linalg.norm(np.cross(rows[0], rows[1]))
    return np.linalg.norm(rows[0])


def shortest_lattice_vector(rows, reach=6):
    shifts = np.array(list(itertools.product(range(-reach, reach + 1), repeat=len(rows))), dtype=np.float64)
    shifts = shifts[np.any(shifts != 0, axis=1)]
    return np.sqrt(((shifts @ rows) ** 2).sum(axis=1).min())


def inscribed_and_ws_radius(rows):
    """(r_in, rho_WS): half the smallest plane spacing, half the shortest vector."""
    return 0.5 * plane_spacings(rows).min(), 0.5 * shortest_lattice_vector(rows)


def minimum_image_distances(frac_a, frac_b, rows, same, rc):
    """Minimum-image distances below rc of every A-B pair (only i < j when
    `same`), over the lattice of `rows`, fractional coordinates in row units."""
    d2 = minimum_image_sq(frac_a, frac_b, rows, rc)
    if same:
        d2 = d2[np.triu_indices(len(frac_a), 1)]
    return np.sqrt(d2[d2 < rc * rc])


def distance_histogram(d, dr, nbins):
    """Distances per bin floor(d / dr), those beyond the last bin dropped."""
    bins = np.floor(d / dr).astype(np.int64)
    return np.bincount(bins[bins < nbins], minlength=nbins)


def shell_measures(dim, dr, nbins):
    """Volume (3-D), area (2-D) or length (1-D) of each bin's shell."""
    edges = np.arange(nbins + 1) * dr
    return {3: 4.0 / 3.0 * np.pi * np.diff(edges**3), 2: np.pi * np.diff(edges**2), 1: np.full(nbins, 2 * dr)}[dim]


def rdf_numpy(posA, posB, cell, cell_static, same, start, stop, r_max, dr, nbins, mode_int, frame_stride=1):
    """(counts, denominators) of rdf by brute force over all pairs and images."""
    axes = list(RDF_AXES[mode_int])
    rc = dr * nbins
    counts, denominators = np.zeros(nbins), np.zeros(nbins)
    na, nb = posA.shape[1], posB.shape[1]
    npairs = na * (na - 1) / 2 if same else na * nb
    shells = shell_measures(len(axes), dr, nbins)
    for t in selected_frames(posA.shape[0], start, stop, frame_stride):
        rows = subspace_rows(cell[0] if cell_static else cell[t], mode_int)
        measure = subspace_measure_numpy(rows)
        if not measure > 0:
            continue
        denominators += npairs / measure * shells
        d = minimum_image_distances(posA[t][:, axes].astype(np.float64), posB[t][:, axes].astype(np.float64), rows,
                                    same, rc)
        counts += distance_histogram(d, dr, nbins)
    return counts, denominators
