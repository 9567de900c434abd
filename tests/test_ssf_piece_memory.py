"""Frame pieces of the structure-factor functions: whatever the number of
pieces, the results are the pieces' shell sums added in piece order, memory
follows the threads that run rather than the number of pieces, and a refused
call never pays for its shells first."""

import os
import re
import textwrap

import numpy as np
import pytest

from child_processes import ADDRESS_SPACE_LIMITS, SANITIZED, run_child
from halvane import structfactor_kernels
from reference_scattering import ssf_static_ordered, ssf_varcell_ordered

ssf_shell_static = structfactor_kernels.ssf_shell_static
ssf_shell_varcell = structfactor_kernels.ssf_shell_varcell

HUGE = 2**31 - 1
CPUS = os.cpu_count() or 1
# More frames than hardware threads and than the partials a call keeps alive,
# so that with one piece per frame pieces finish and fold while others run.
FRAMES = max(40, 3 * CPUS + 5)
NA, NB, NK = 3, 4, 11  # NK: one full tile of 8 k rows and a partial one
SINGULAR = "Singular cell encountered in variable-cell SSF."


# --- inputs -------------------------------------------------------------------


def positions(rng, N, dtype):
    return rng.uniform(-0.2, 1.2, size=(FRAMES, N, 3)).astype(dtype)


def cells(rng, T=FRAMES):
    """A skewed cell per frame, a little different in each."""
    base = np.array([[6.0, 0.0, 0.0], [1.3, 5.4, 0.0], [-0.8, 1.1, 6.6]])
    return base + rng.uniform(-0.3, 0.3, size=(T, 3, 3))


def static_inputs(rng, dtype, nbins=5):
    k = rng.integers(-3, 4, size=(NK, 3)).astype(np.int32)
    sid = rng.integers(0, nbins - 1, size=NK).astype(np.int32)  # the last shell stays empty
    return positions(rng, NA, dtype), positions(rng, NB, dtype), k, sid, nbins


# (n_threads, start, stop, frame_stride); None for stop means all frames.
PIECES = [
    pytest.param(1, 0, None, 1, id="one-piece-on-caller"),
    pytest.param(2, 0, None, 1, id="two-pieces"),
    pytest.param(3, 2, None, 2, id="three-pieces-strided"),
    pytest.param(CPUS + 1, 0, None, 1, id="more-pieces-than-cpus"),
    pytest.param(FRAMES - 1, 0, None, 1, id="one-piece-of-two-frames"),
    pytest.param(FRAMES, 0, None, 1, id="one-frame-per-piece"),
    pytest.param(FRAMES + 7, 0, None, 1, id="more-pieces-asked-than-frames"),
    pytest.param(HUGE, -3, FRAMES + 50, 3, id="huge-strided"),
    pytest.param(HUGE, 0, None, 1, id="huge"),
]
DTYPES = pytest.mark.parametrize("dtype", [np.float32, np.float64])
SAME = pytest.mark.parametrize("same", [True, False])


def assert_bits(result, expected):
    assert len(result) == 2
    for got, want, dtype in zip(result, expected, (np.float64, np.int64)):
        assert got.dtype == dtype
        np.testing.assert_array_equal(got.view(np.uint8), want.astype(dtype).view(np.uint8))


@DTYPES
@SAME
@pytest.mark.parametrize("n_threads, start, stop, stride", PIECES)
def test_static_sums_are_pieces_added_in_piece_order(rng, dtype, same, n_threads, start, stop, stride):
    posA, posB, k, sid, nbins = static_inputs(rng, dtype)
    stop = FRAMES if stop is None else stop
    result = ssf_shell_static(posA, posB, k, sid, same, start, stop, nbins, n_threads, stride)
    assert_bits(result, ssf_static_ordered(posA, posB, k, sid, same, start, stop, nbins, n_threads, stride))


@DTYPES
@SAME
@pytest.mark.parametrize("n_threads, start, stop, stride", PIECES)
def test_varcell_sums_and_counts_are_pieces_added_in_piece_order(rng, dtype, same, n_threads, start, stop, stride):
    posA, posB, cell = positions(rng, NA, dtype), positions(rng, NB, dtype), cells(rng)
    k = rng.integers(-3, 4, size=(NK, 3)).astype(np.int32)
    # Some rows fall below k_min or beyond the last shell; the others spread over several shells.
    window, nbins = (0.9, 4.0, 0.6), 6
    stop = FRAMES if stop is None else stop
    result = ssf_shell_varcell(posA, posB, cell, k, *window, same, start, stop, nbins, n_threads, stride)
    expected = ssf_varcell_ordered(posA, posB, cell, k, *window, same, start, stop, nbins, n_threads, stride)
    assert expected[1].sum() > 0 and np.count_nonzero(expected[1]) > 1
    assert_bits(result, expected)


# --- a piece that fails --------------------------------------------------------


# Singular selected frames: in the first piece, the last, a middle one, several.
SINGULAR_FRAMES = [[0], [FRAMES - 1], [FRAMES // 2], [1, FRAMES // 2, FRAMES - 2]]


@pytest.mark.parametrize("n_threads", [1, 4, FRAMES, HUGE])
@pytest.mark.parametrize("singular", SINGULAR_FRAMES, ids=lambda f: "frames-" + "-".join(map(str, f)))
def test_varcell_piece_with_a_singular_cell_fails_the_call(rng, n_threads, singular):
    pos, cell = positions(rng, NA, np.float64), cells(rng)
    k = rng.integers(-3, 4, size=(NK, 3)).astype(np.int32)
    cell[singular] = np.diag([1e-7, 1e-6, 1e-6])  # |det| = 1e-19
    with pytest.raises(RuntimeError, match="^" + re.escape(SINGULAR) + "$"):
        ssf_shell_varcell(pos, pos, cell, k, 0.9, 4.0, 0.6, True, 0, FRAMES, 6, n_threads)
    # The same pieces without the singular frames, right after the failure, give their ordered sums.
    keep = [t for t in range(FRAMES) if t not in singular]
    pos, cell = pos[keep].copy(), cell[keep].copy()
    result = ssf_shell_varcell(pos, pos, cell, k, 0.9, 4.0, 0.6, True, 0, len(keep), 6, n_threads)
    assert_bits(result, ssf_varcell_ordered(pos, pos, cell, k, 0.9, 4.0, 0.6, True, 0, len(keep), 6, n_threads, 1))


# --- memory, in child processes ------------------------------------------------

SANITIZER_SKIP = pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory defeats memory figures and limits")

# 3 000 frames of a few atoms and 20 000 shells: one buffer per piece would
# cost 160 kB (static) or 320 kB (changing cell) per piece, 0.5 to 1 GB in all.
MEMORY_CALLS = {
    "static": "ssf_shell_static(posA, posB, k, sid, same, 0, T, nbins, n_threads)",
    "varcell": "ssf_shell_varcell(posA, posB, cell, k, 0.0, 1e9, 1e-4, same, 0, T, nbins, n_threads)",
}


@SANITIZER_SKIP
@pytest.mark.parametrize("n_threads", [3000, HUGE])
@pytest.mark.parametrize("name", sorted(MEMORY_CALLS))
def test_many_pieces_keep_memory_near_one_piece(name, n_threads):
    code = f"""
        import resource
        import numpy as np
        from halvane.structfactor_kernels import ssf_shell_static, ssf_shell_varcell
        T, N, nbins, n_threads, same = 3000, 10, 20000, {n_threads}, True
        rng = np.random.default_rng(3)
        posA, posB = rng.random((T, N, 3)), rng.random((T, N, 3))
        k = rng.integers(-3, 4, size=(20, 3)).astype(np.int32)
        sid = (np.arange(20) * 997 % nbins).astype(np.int32)
        cell = np.tile(np.eye(3) * 10.0, (T, 1, 1))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        sums, counts = {MEMORY_CALLS[name]}
        assert counts.sum() > 0
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
        """
    assert int(run_child(code)) < 96 << 20


# Calls refused with nbins = 2**31 - 1, whose shells alone would take 16 GB.
REFUSED = [
    pytest.param("ssf_shell_static(pos, pos, k, sid, True, 0, 4, nbins, 0)", "ValueError", "n_threads must be >= 1",
                 id="static-n_threads"),
    pytest.param("ssf_shell_static(pos, pos, k, bad_sid, True, 0, 4, nbins, 0)", "RuntimeError",
                 "shell_id contains out-of-range sid; expect [0, nbins).", id="static-shell_id"),
    pytest.param("ssf_shell_varcell(pos, pos, cell, k, 0.0, 5.0, 0.5, True, 0, 4, nbins, 0)", "ValueError",
                 "n_threads must be >= 1", id="varcell-n_threads"),
    pytest.param("ssf_shell_varcell(pos, pos, cell, k, 0.0, 5.0, 0.0, True, 0, 4, nbins, 0)", "RuntimeError",
                 "dk_shell must be > 0.", id="varcell-dk_shell"),
    pytest.param("ssf_shell_varcell(pos, pos, cell, k, 5.0, 5.0, 0.5, True, 0, 4, nbins, 0)", "RuntimeError",
                 "Invalid k_min/k_max.", id="varcell-window"),
    # A call that passes every check then asks for its result arrays.
    pytest.param("ssf_shell_static(pos, pos, k, sid, True, 0, 4, nbins, 2)", "MemoryError", None,
                 id="static-result-too-large"),
    pytest.param("ssf_shell_varcell(pos, pos, cell, k, 0.0, 5.0, 0.5, True, 0, 4, nbins, 2)", "MemoryError", None,
                 id="varcell-result-too-large"),
]


@SANITIZER_SKIP
@pytest.mark.parametrize("call, error, message", REFUSED)
def test_checks_come_before_memory_that_grows_with_nbins(call, error, message):
    # Under an address-space limit 256 MB above what the interpreter holds.
    code = f"""
        import numpy as np
        from halvane.structfactor_kernels import ssf_shell_static, ssf_shell_varcell
        nbins = 2**31 - 1
        pos = np.random.default_rng(4).random((4, 2, 3))
        cell = np.tile(np.eye(3) * 5.0, (4, 1, 1))
        k, sid, bad_sid = np.ones((3, 3), np.int32), np.array([0, 7, 9], np.int32), np.array([0, -1, 9], np.int32)
        limit_address_space(256 << 20)
        try:
            {call}
        except {error} as e:
            print(type(e).__name__, str(e), sep="|")
        """
    kind, _, text = run_child(ADDRESS_SPACE_LIMITS + textwrap.dedent(code)).strip().partition("|")
    assert kind == error or (error == "MemoryError" and kind.endswith("MemoryError"))
    if message is not None:
        assert text == message
