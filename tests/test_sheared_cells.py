"""Heavily sheared descriptions of a lattice (row j <- row j + k * row i).

A cell is refused with ValueError "Degenerate periodic subspace" when its
selected rows are sheared beyond a fixed bound:

    gmin * trace(G^-1) > 107**2

with gmin the smallest squared row length and G the Gram matrix of the rows
that mode_int selects (all three for g4). The quantity carries only the
rounding of the determinant, so neighbouring shears are ordered correctly
(the lowest eigenvalue of G, which decided before, is noise at k ~ 1e4), it
grows as k**2 in |k|, and it is the same rule in every subspace and in g4. On
a cubic cell, b <- b + k*a gives k**2 + 3 (3-D) or k**2 + 2 (the ab plane):
|k| <= 106 is accepted, |k| >= 107 refused. Accepted cells keep the
shortest-vector search at N <= 107 and every mic_scan image count at <= 54.
"""

import numpy as np
import pytest

from child_processes import SANITIZED, run_child
from halvane import fourpoint_kernels, pairdist_kernels
from reference_pairdist import distance_histogram, minimum_image_distances, shortest_lattice_vector

EDGE = 10.0
CUBIC = np.diag([EDGE, EDGE, EDGE])
N_ATOMS = 40
RC = 4.5           # below rho_WS = 5 of the cubic lattice
NBINS = 9
DR = RC / NBINS
LAST_ACCEPTED = 106
LARGE = [1000, 10**4, 10**5, 3 * 10**5, 999999]
# row j <- row j + k * row i, as (j, i)
SHEARS = {"b by a": (1, 0), "c by a": (2, 0), "c by b": (2, 1), "a by b": (0, 1), "a by c": (0, 2),
          "b by c": (1, 2)}
# 2-D subspaces (mode_int) that hold both rows of a shear: the selected lattice
# is the cubic one, so the bound and the histogram are those of 3-D.
IN_PLANE = {frozenset((0, 1)): 2, frozenset((0, 2)): 3, frozenset((1, 2)): 4}


def sheared_cell(shear, k):
    j, i = SHEARS[shear]
    E = np.eye(3)
    E[j, i] = k
    return E @ CUBIC


def atoms(seed=5):
    return np.random.default_rng(seed).uniform(0.0, 1.0, size=(N_ATOMS, 3)) @ CUBIC


def fractional(cartesian, cell):
    s = np.linalg.solve(cell.T, cartesian.T).T
    return s - np.floor(s)


def minimum_image_histogram(cartesian, rows, rc=RC, nbins=NBINS):
    """Unordered pairs per bin of the plain minimum-image distance over the
    lattice of `rows` (Cartesian differences projected onto their span, in
    row units), by brute force."""
    coords = np.linalg.lstsq(rows.T, cartesian.T, rcond=None)[0].T
    d = minimum_image_distances(coords, coords, rows, True, rc)
    return distance_histogram(d, rc / nbins, nbins).astype(np.float64)


def rdf_counts(frac, cell, mode_int, dtype=np.float64, rc=RC, nbins=NBINS):
    pos = np.ascontiguousarray(frac[None].astype(dtype))
    counts, denominators = pairdist_kernels.rdf(pos, pos, np.ascontiguousarray(cell[None]), True, True, 0, 1, rc,
                                                rc / nbins, nbins, mode_int, 1)
    return counts, denominators


def g4_pair_counts(frac, cartesian, cell, rc=RC, nbins=NBINS):
    pos = np.ascontiguousarray(frac[None])
    unwrapped = np.ascontiguousarray(cartesian[None])
    out = fourpoint_kernels.g4(pos, unwrapped, np.ascontiguousarray(cell[None]), 0.1, rc, rc / nbins, nbins,
                               np.array([0], np.int32), 1, np.array([[0, 1]], np.int32), True)
    return out[2][0]


def kernels_for(shear):
    """(label, function of (cell, cartesian) -> counts) for every kernel whose
    subspace sees the shear as a shear of the cubic lattice."""
    j, i = SHEARS[shear]
    runs = [("rdf abc", lambda cell, r: rdf_counts(fractional(r, cell), cell, 1)[0]),
            ("rdf abc float32", lambda cell, r: rdf_counts(fractional(r, cell), cell, 1, np.float32)[0]),
            ("g4", lambda cell, r: g4_pair_counts(fractional(r, cell), r, cell))]
    mode = IN_PLANE[frozenset((j, i))]
    runs.append((f"rdf mode {mode}", lambda cell, r: rdf_counts(fractional(r, cell), cell, mode)[0]))
    return runs


def refused(run, cell, cartesian):
    try:
        run(cell, cartesian)
    except ValueError as error:
        assert str(error) == "Degenerate periodic subspace"
        return True
    return False


def reference_for(shear, cartesian):
    j, i = SHEARS[shear]
    full = minimum_image_histogram(cartesian, CUBIC)
    plane = minimum_image_histogram(cartesian, CUBIC[sorted((i, j))])
    return full, plane


@pytest.fixture(scope="module")
def cartesian():
    return atoms()


@pytest.fixture(scope="module")
def references(cartesian):
    return {shear: reference_for(shear, cartesian) for shear in SHEARS}


K_TABLE = [1, 2, 10, 57, 100, LAST_ACCEPTED, LAST_ACCEPTED + 1, LAST_ACCEPTED + 2, *LARGE]


@pytest.mark.parametrize("sign", [1, -1], ids=["k>0", "k<0"])
@pytest.mark.parametrize("k", K_TABLE)
@pytest.mark.parametrize("shear", SHEARS)
def test_sheared_cubic_cell_is_accepted_with_the_reduced_histogram_or_refused(shear, k, sign, cartesian, references):
    full, plane = references[shear]
    cell = sheared_cell(shear, sign * k)
    for label, run in kernels_for(shear):
        if k > LAST_ACCEPTED:
            assert refused(run, cell, cartesian), label
        else:
            expected = full if label in ("rdf abc", "rdf abc float32", "g4") else plane
            np.testing.assert_array_equal(run(cell, cartesian), expected, err_msg=label)


@pytest.mark.parametrize("shear", SHEARS)
def test_once_refused_every_larger_shear_is_refused(shear, cartesian):
    """Scans k = 1 .. 130 and the large values, both signs: the refused shears
    of every kernel are exactly those with |k| above one threshold, the same
    for rdf in 3-D and in the plane of the shear and for g4."""
    ks = list(range(1, 131)) + LARGE
    thresholds = {}
    for label, run in kernels_for(shear):
        if "float32" in label:
            continue
        for sign in (1, -1):
            verdicts = [refused(run, sheared_cell(shear, sign * k), cartesian) for k in ks]
            first = verdicts.index(True)
            assert all(verdicts[first:]), (label, sign)
            assert not any(verdicts[:first]), (label, sign)
            thresholds[(label, sign)] = ks[first]
    assert set(thresholds.values()) == {LAST_ACCEPTED + 1}, thresholds


# (rows of a reduced cell, mode_int or "g4"): cells as MD engines write them,
# strongly triclinic ones included (every tilt half the row length), shown
# with shears at the largest |k| the bound accepts for them.
TRICLINIC = np.array([[10.0, 0.0, 0.0], [5.0, 9.0, 0.0], [-5.0, 4.5, 9.5]])
HEXAGONAL = np.array([[10.0, 0.0, 0.0], [5.0, 8.660254037844386, 0.0], [0.0, 0.0, 16.0]])
SLAB = np.diag([8.0, 8.0, 40.0])


def shear_of(rows):
    G = rows @ rows.T
    return np.min(np.diag(G)) * np.trace(np.linalg.inv(G))


@pytest.mark.parametrize("name, base", [("triclinic", TRICLINIC), ("hexagonal", HEXAGONAL), ("slab", SLAB)])
@pytest.mark.parametrize("shear", ["b by a", "c by b", "a by c"])
@pytest.mark.parametrize("k", [0, 1, 5, 20, 60])
def test_reduced_cells_and_their_moderate_shears_match_the_brute_force(name, base, shear, k):
    rng = np.random.default_rng(11)
    cartesian = rng.uniform(0.0, 1.0, size=(30, 3)) @ base
    j, i = SHEARS[shear]
    E = np.eye(3)
    E[j, i] = k
    cell = E @ base
    frac = fractional(cartesian, cell)
    rc = 0.95 * shortest_lattice_vector(base, reach=2) / 2
    if shear_of(cell) > 107.0**2:
        with pytest.raises(ValueError, match="^Degenerate periodic subspace$"):
            rdf_counts(frac, cell, 1, rc=rc, nbins=8)
        with pytest.raises(ValueError, match="^Degenerate periodic subspace$"):
            g4_pair_counts(frac, cartesian, cell, rc=rc, nbins=8)
        return
    expected = minimum_image_histogram(cartesian, base, rc, 8)
    np.testing.assert_array_equal(rdf_counts(frac, cell, 1, rc=rc, nbins=8)[0], expected)
    np.testing.assert_array_equal(g4_pair_counts(frac, cartesian, cell, rc=rc, nbins=8), expected)


@pytest.mark.parametrize("name, base", [("triclinic", TRICLINIC), ("hexagonal", HEXAGONAL), ("slab", SLAB)])
def test_reduced_cells_are_far_inside_the_bound(name, base):
    for mode_rows in (base, base[[0, 1]], base[[0, 2]], base[[1, 2]]):
        assert shear_of(mode_rows) < 10.0


def test_sheared_denominators_differ_only_in_the_last_bits(cartesian):
    _, unsheared = rdf_counts(fractional(cartesian, CUBIC), CUBIC, 1)
    for k in (1, 37, LAST_ACCEPTED):
        cell = sheared_cell("b by a", k)
        _, denominators = rdf_counts(fractional(cartesian, cell), cell, 1)
        np.testing.assert_allclose(denominators, unsheared, rtol=1e-12, atol=0)


def test_varying_cell_refuses_at_the_first_frame_beyond_the_bound(cartesian):
    T = 4
    cells = np.stack([sheared_cell("c by a", k) for k in (0, 50, LAST_ACCEPTED, LAST_ACCEPTED + 1)])
    pos = np.ascontiguousarray(np.stack([fractional(cartesian, c) for c in cells]))
    cells = np.ascontiguousarray(cells)
    counts, _ = pairdist_kernels.rdf(pos, pos, cells, False, True, 0, T - 1, RC, DR, NBINS, 1, 2)
    np.testing.assert_array_equal(counts, 3 * minimum_image_histogram(cartesian, CUBIC))
    with pytest.raises(ValueError, match="^Degenerate periodic subspace$"):
        pairdist_kernels.rdf(pos, pos, cells, False, True, 0, T, RC, DR, NBINS, 1, 2)
    unwrapped = np.ascontiguousarray(np.repeat(cartesian[None], T, axis=0))
    lags = np.array([0, 1], np.int32)
    with pytest.raises(ValueError, match="^Degenerate periodic subspace$"):
        fourpoint_kernels.g4(pos, unwrapped, cells, 0.1, RC, DR, NBINS, lags, 2, np.array([[0, T]], np.int32), False)
    pair_count = fourpoint_kernels.g4(pos[:3], unwrapped[:3], cells[:3], 0.1, RC, DR, NBINS, lags, 2,
                                      np.array([[0, 3]], np.int32), False)[2]
    np.testing.assert_array_equal(pair_count[0], 3 * minimum_image_histogram(cartesian, CUBIC))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's slowdown is not the cost measured here")
def test_shears_that_cost_seconds_before_are_refused_within_a_cpu_limit():
    """Before the bound, k = 3e5 and 999999 could be accepted by the rounding
    of the lowest eigenvalue and then scanned ~1e5 images per pair for tens of
    seconds. Under a 20 s CPU limit every shear of the table either finishes
    or is refused."""
    code = """
        import resource
        resource.setrlimit(resource.RLIMIT_CPU, (20, 20))
        import numpy as np
        from halvane import pairdist_kernels, fourpoint_kernels
        r = np.random.default_rng(5).uniform(0, 10, size=(200, 3))
        outcomes = []
        for k in (100, 106, 107, 1000, 10**4, 10**5, 3 * 10**5, 999999, -999999):
            for j, i in ((1, 0), (2, 0), (2, 1)):
                E = np.eye(3); E[j, i] = k
                cell = E @ np.diag([10.0, 10.0, 10.0])
                s = np.linalg.solve(cell.T, r.T).T
                s = np.ascontiguousarray((s - np.floor(s))[None])
                c = np.ascontiguousarray(cell[None])
                for call in (lambda: pairdist_kernels.rdf(s, s, c, True, True, 0, 1, 4.5, 0.5, 9, 1, 1),
                             lambda: fourpoint_kernels.g4(np.repeat(s, 2, 0), np.repeat(r[None], 2, 0), c, 0.1,
                                                          4.5, 0.5, 9, np.array([0], np.int32), 1,
                                                          np.array([[0, 2]], np.int32), True)):
                    try:
                        call()
                        outcomes.append("ok")
                    except ValueError:
                        outcomes.append("refused")
        print(outcomes.count("ok"), outcomes.count("refused"))
    """
    assert run_child(code).split() == ["12", "42"]
