"""rdf over few large frames, whose A rows are shared out across threads, and
over many frames at any n_threads: counts against a plain-numpy brute-force
minimum-image reference, bits across thread counts, the memory held by the
frame chunks, and the refusals that must come before any bin is allocated."""

import functools
import textwrap

import numpy as np
import pytest

from halvane import pairdist_kernels
from child_processes import ADDRESS_SPACE_LIMITS, SANITIZED, run_child
from reference_pairdist import (
    RDF_AXES,
    distance_histogram,
    minimum_image_distances,
    shell_measures,
    subspace_measure_numpy,
    subspace_rows,
)

# Enough A atoms that a frame's rows are split on a machine with two or more
# hardware threads, in a cell whose grid has several cells per axis.
N_ATOMS = 1100
CUTOFF = 3.0
NBINS = 30
# A mildly triclinic cell; every frame of the varying cell is a small strain of it.
BASE_CELL = np.array([[12.0, 0.0, 0.0], [2.0, 12.5, 0.0], [1.0, -1.5, 13.0]])
MAX_FRAMES = 3
THREADS = (1, 2, 3, 8, 2**31 - 1)


def frame_cells(T):
    return np.array([BASE_CELL * (1.0 + 0.02 * t) for t in range(T)])


@functools.cache
def positions(same):
    """(MAX_FRAMES, N, 3) fractional positions, exact in float32, so both
    paths see the same coordinates (and one reference serves both)."""
    rng = np.random.default_rng(41)
    A = rng.random((MAX_FRAMES, N_ATOMS, 3)).astype(np.float32).astype(np.float64)
    if same:
        return A, A
    B = rng.random((MAX_FRAMES, N_ATOMS + 13, 3)).astype(np.float32).astype(np.float64)
    return A, B


@functools.cache
def reference_frame(frame, cell_index, mode_int, same):
    """Counts of one frame by brute force (every A-B pair, every image)."""
    A, B = positions(same)
    axes = list(RDF_AXES[mode_int])
    rows = subspace_rows(frame_cells(MAX_FRAMES)[cell_index], mode_int)
    d = minimum_image_distances(A[frame][:, axes], B[frame][:, axes], rows, same, CUTOFF)
    dr = CUTOFF / NBINS
    # No pair within roundoff of a bin edge, where another order of the
    # same arithmetic could put it in the neighbouring bin.
    edge = d / dr - np.rint(d / dr)
    assert np.all(np.abs(edge) > 1e-9)
    return distance_histogram(d, dr, NBINS)


def reference_counts(T, mode_int, cell_static, same):
    return sum(reference_frame(t, 0 if cell_static else t, mode_int, same) for t in range(T))


def reference_denominators(T, mode_int, cell_static, same):
    A, B = positions(same)
    na, nb = A.shape[1], B.shape[1]
    npairs = na * (na - 1) / 2 if same else na * nb
    shells = shell_measures(len(RDF_AXES[mode_int]), CUTOFF / NBINS, NBINS)
    cells = frame_cells(T)
    total = np.zeros(NBINS)
    for t in range(T):
        total += npairs / subspace_measure_numpy(subspace_rows(cells[0 if cell_static else t], mode_int)) * shells
    return total


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("same", [True, False])
@pytest.mark.parametrize("cell_static", [True, False])
@pytest.mark.parametrize("mode_int", sorted(RDF_AXES))
@pytest.mark.parametrize("T", [1, 2, 3])
def test_few_large_frames_match_brute_force_at_every_thread_count(T, mode_int, cell_static, same, dtype):
    A, B = positions(same)
    posA = A[:T].astype(dtype)
    posB = posA if same else B[:T].astype(dtype)
    cells = frame_cells(T)[:1] if cell_static else frame_cells(T)
    ref_counts = reference_counts(T, mode_int, cell_static, same)
    assert ref_counts.sum() > 0
    first = None
    for n_threads in THREADS:
        counts, denominators = pairdist_kernels.rdf(posA, posB, cells, cell_static, same, 0, T, CUTOFF,
                                                    CUTOFF / NBINS, NBINS, mode_int, n_threads)
        np.testing.assert_array_equal(counts, ref_counts, err_msg=f"n_threads={n_threads}")
        if first is None:
            first = denominators
            np.testing.assert_allclose(denominators, reference_denominators(T, mode_int, cell_static, same),
                                       rtol=1e-12, atol=0)
        # Up to three frames, every chunk split sums the same frame terms in
        # the same order as one thread does.
        assert denominators.tobytes() == first.tobytes(), f"n_threads={n_threads}"


@pytest.mark.parametrize("n_threads", [2, 8, 2**31 - 1])
def test_rows_of_a_single_frame_spread_over_threads_keep_the_first_error(n_threads):
    # One frame: the threads share its rows, and the cutoff refusal of the
    # varying cell is raised once, exactly as by one thread.
    A, _ = positions(True)
    cells = frame_cells(1) * np.array([1.0, 1.0, 0.2])[None, :, None]  # c row short: rho_WS < cutoff
    with pytest.raises(ValueError) as info:
        pairdist_kernels.rdf(A[:1], A[:1], cells, False, True, 0, 1, CUTOFF, CUTOFF / NBINS, NBINS, 1, n_threads)
    with pytest.raises(ValueError) as one:
        pairdist_kernels.rdf(A[:1], A[:1], cells, False, True, 0, 1, CUTOFF, CUTOFF / NBINS, NBINS, 1, 1)
    assert str(info.value) == str(one.value)
    assert str(info.value).startswith("RDF requires r_max <= rho_WS=")


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory and quarantine make the peak meaningless")
def test_memory_of_many_chunks_follows_the_running_threads():
    # 3 000 frames at n_threads = 2**31 - 1 are 3 000 one-frame chunks of
    # 20 000 bins each: kept until the end they take about 1 GB.
    code = """
        import resource
        import numpy as np
        from halvane import pairdist_kernels
        T, nbins = 3000, 20000
        pos = np.random.default_rng(42).random((T, 4, 3))
        cells = np.repeat(np.eye(3)[None] * 10.0, T, axis=0)
        def call(n_threads, cell_static):
            cell = cells[:1] if cell_static else cells
            return pairdist_kernels.rdf(pos, pos, cell, cell_static, True, 0, T, 2.0, 2.0 / nbins, nbins, 1, n_threads)
        small = pairdist_kernels.rdf(pos[:2], pos[:2], cells[:2], False, True, 0, 2, 2.0, 0.5, 4, 1, 2)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        many = [call(2**31 - 1, static) for static in (False, True)]
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        one = [call(1, static) for static in (False, True)]
        for (c1, d1), (cm, dm) in zip(one, many):
            assert np.array_equal(c1, cm)
            np.testing.assert_allclose(dm, d1, rtol=1e-12)
        print(grown)
        """
    grown_kib = int(run_child(code).strip())
    assert grown_kib < 100 * 1024, f"peak grew by {grown_kib} KiB"


# Each case refuses its cutoff of 2**-24 x 2**28 = 16 against rho_WS = 5; the
# two (nbins,) results alone would take 4 GiB.
HUGE_NBINS = 2**28
HUGE_DR = 2.0**-24
REFUSED = "RDF requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=16."
HUGE_BIN_CASES = [
    ("fixed cell", "True", "cells[:1]", 1),
    ("fixed cell, chunked", "True", "cells[:1]", 2**31 - 1),
    ("varying cell", "False", "cells", 1),
    ("varying cell, chunked", "False", "cells", 2**31 - 1),
    ("varying cell, first frames skipped", "False", "skipped", 8),
]


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves address space beyond any limit")
@pytest.mark.parametrize("cell_static, cell, n_threads", [c[1:] for c in HUGE_BIN_CASES],
                         ids=[c[0] for c in HUGE_BIN_CASES])
def test_cutoff_refusal_comes_before_the_bins_are_allocated(cell_static, cell, n_threads):
    # Under an address-space limit far below nbins doubles, the refusal must
    # be the ValueError, not a MemoryError from bins filled before the check.
    code = f"""
        import numpy as np
        from halvane import pairdist_kernels
        T = 64
        pos = np.random.default_rng(43).random((T, 20, 3))
        cells = np.repeat(np.eye(3)[None] * 10.0, T, axis=0)
        skipped = cells.copy()
        skipped[:5] = 0.0
        limit_address_space(512 << 20)
        try:
            pairdist_kernels.rdf(pos, pos, {cell}, {cell_static}, True, 0, T, 1.0, {HUGE_DR!r}, {HUGE_NBINS},
                                 1, {n_threads})
        except ValueError as error:
            print(error)
        """
    assert run_child(ADDRESS_SPACE_LIMITS + textwrap.dedent(code)).strip() == REFUSED
