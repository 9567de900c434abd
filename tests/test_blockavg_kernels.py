import re

import numpy as np
import pytest

from halvane import blockavg_kernels

from reference_common import selected_atoms
from reference_displacement import (
    block_cmsd_numpy,
    block_cmsd_ordered,
    block_msd_numpy,
    block_msd_ordered,
    summed_positions_ordered,
)
from trajectories import random_walk

msd_block_tensor = blockavg_kernels.msd_block_tensor
cmsd_block_tensor = blockavg_kernels.cmsd_block_tensor
BOTH = pytest.mark.parametrize("function", [msd_block_tensor, cmsd_block_tensor], ids=["msd", "cmsd"])

# Unsorted, repeated, with lag 0; max 7, so T = 20 gives origin_count 13 and
# the edges leave origins 0, 1 and 12 outside every block.
LAGS = [3, 0, 7, 1, 3, 0, 5]
EDGES = [2, 5, 6, 12]
T20 = 20

SELECTIONS = pytest.mark.parametrize(
    "selection",
    [
        {},
        {"atom_start": 1, "atom_count": 3},
        {"atom_indices": np.array([4, 0, 4, 2], dtype=np.int64)},
        {"atom_indices": np.array([5, 1], dtype=np.int32)},
    ],
    ids=["all", "start+count", "int64 indices", "int32 indices"],
)


def atoms_of(selection, N):
    return selected_atoms(N, **selection)


def as_lags(values, dtype=np.int64):
    return np.array(values, dtype=dtype)


# --- results against the references ---------------------------------------------


@BOTH
@SELECTIONS
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("with_drift", [False, True], ids=["no drift", "drift"])
def test_matches_numpy_definition(rng, function, selection, dtype, with_drift):
    pos = random_walk(rng, T20, 6, dtype=dtype)
    drift = rng.normal(size=(T20, 3)) if with_drift else None
    result = function(pos, as_lags(LAGS), as_lags(EDGES), 3, drift_center=drift, **selection)
    assert result.dtype == np.float64 and result.shape == (len(LAGS), len(EDGES) - 1, 3, 3)
    assert result.flags.c_contiguous
    reference = block_msd_numpy if function is msd_block_tensor else block_cmsd_numpy
    expected = reference(pos, LAGS, EDGES, drift=drift, atoms=atoms_of(selection, 6))
    np.testing.assert_allclose(result, expected, rtol=1e-11, atol=1e-12)


@SELECTIONS
@pytest.mark.parametrize("with_drift", [False, True], ids=["no drift", "drift"])
def test_msd_follows_documented_order_bit_for_bit(rng, selection, with_drift):
    pos = random_walk(rng, 14, 6, step=1e3)
    drift = rng.normal(scale=1e3, size=(14, 3)) if with_drift else None
    lags, edges = [4, 1, 9, 4, 2, 3, 6, 7, 8, 5, 1], [0, 2, 3, 5]
    result = msd_block_tensor(pos, as_lags(lags), as_lags(edges), 1, drift_center=drift, **selection)
    expected = block_msd_ordered(pos, lags, edges, drift=drift, atoms=atoms_of(selection, 6))
    assert np.array_equal(result, expected)


@SELECTIONS
@pytest.mark.parametrize("with_drift", [False, True], ids=["no drift", "drift"])
def test_cmsd_follows_documented_order_bit_for_bit(rng, selection, with_drift):
    pos = random_walk(rng, 14, 6, step=1e3)
    drift = rng.normal(scale=1e3, size=(14, 3)) if with_drift else None
    lags, edges = [4, 1, 9, 4, 0, 3], [0, 2, 3, 5]
    atoms = atoms_of(selection, 6)
    result = cmsd_block_tensor(pos, as_lags(lags), as_lags(edges), 1, drift_center=drift, **selection)
    expected = block_cmsd_ordered(summed_positions_ordered(pos, atoms), len(atoms), lags, edges, drift=drift)
    assert np.array_equal(result, expected)


@BOTH
def test_lag_zero_rows_are_zero_and_repeated_lags_repeat_rows(rng, function):
    result = function(random_walk(rng, T20, 4), as_lags(LAGS), as_lags(EDGES))
    assert not result[[1, 5]].any()
    assert np.array_equal(result[0], result[4])
    assert np.all(np.diagonal(result[[0, 2, 3, 6]], axis1=2, axis2=3) > 0)
    assert np.array_equal(result, np.swapaxes(result, 2, 3))


@BOTH
def test_origins_outside_the_edges_do_not_count(rng, function):
    # origin_count 8; only origins 2, 3 and 4 are averaged.
    pos = random_walk(rng, 10, 3)
    result = function(pos, as_lags([2, 1]), as_lags([2, 5]))
    changed = pos.copy()
    changed[[0, 1, 7]] += 100.0  # frames seen only from origins 0, 1, 5..7
    np.testing.assert_array_equal(result[0], function(changed, as_lags([2, 1]), as_lags([2, 5]))[0])
    reference = block_msd_numpy if function is msd_block_tensor else block_cmsd_numpy
    np.testing.assert_allclose(result, reference(pos, [2, 1], [2, 5]), rtol=1e-12)


@BOTH
def test_one_frame_gives_zeros(function):
    result = function(np.ones((1, 2, 3)), as_lags([0, 0]), as_lags([0, 1]))
    assert result.shape == (2, 1, 3, 3) and not result.any()


def test_empty_block_gives_nan_in_cmsd_only(rng):
    pos = random_walk(rng, 8, 3)
    lags, edges = as_lags([1, 0, 2]), as_lags([0, 3, 3, 6])
    result = cmsd_block_tensor(pos, lags, edges)
    assert np.isnan(result[[0, 2], 1]).all()
    assert np.isfinite(result[[0, 2]][:, [0, 2]]).all()
    assert not result[1].any()
    np.testing.assert_allclose(result, block_cmsd_numpy(pos, [1, 0, 2], [0, 3, 3, 6]), rtol=1e-12)
    with pytest.raises(ValueError, match=re.escape("empty block in edges")):
        msd_block_tensor(pos, lags, edges)


def test_drift_center_on_the_atom_cancels_its_displacement(rng):
    pos = random_walk(rng, 12, 4)
    drift = pos[:, 2].copy()
    result = msd_block_tensor(pos, as_lags([1, 4]), as_lags([0, 3, 8]), drift_center=drift, atom_indices=np.array([2]))
    assert result.shape == (2, 2, 3, 3) and not result.any()


@pytest.mark.parametrize("with_drift", [False, True], ids=["no drift", "drift"])
def test_one_atom_cmsd_equals_msd(rng, with_drift):
    pos = random_walk(rng, T20, 5)
    drift = rng.normal(size=(T20, 3)) if with_drift else None
    args = (pos, as_lags(LAGS), as_lags(EDGES))
    msd = msd_block_tensor(*args, drift_center=drift, atom_start=3, atom_count=1)
    cmsd = cmsd_block_tensor(*args, drift_center=drift, atom_start=3, atom_count=1)
    np.testing.assert_allclose(cmsd, msd, rtol=1e-12, atol=1e-14)


def test_given_sum_pos_is_used_as_given(rng):
    pos = random_walk(rng, T20, 5)
    args = (pos, as_lags(LAGS), as_lags(EDGES))
    computed = cmsd_block_tensor(*args, atom_indices=np.array([0, 3]))
    sums = summed_positions_ordered(pos, [0, 3])
    assert np.array_equal(cmsd_block_tensor(*args, sum_pos=sums, atom_indices=np.array([0, 3])), computed)
    # A sum_pos of another selection is used anyway, divided by this selection's count.
    other = rng.normal(size=(T20, 3))
    expected = block_cmsd_numpy(pos, LAGS, EDGES, atoms=[0, 3], sum_pos=other)
    np.testing.assert_allclose(cmsd_block_tensor(*args, sum_pos=other, atom_indices=np.array([0, 3])), expected, rtol=1e-12)


# --- element types and layout -----------------------------------------------------


@BOTH
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_int32_and_int64_lags_and_edges_agree(rng, function, dtype):
    pos = random_walk(rng, T20, 4, dtype=dtype)
    results = [
        function(pos, as_lags(LAGS, lag_type), as_lags(EDGES, edge_type))
        for lag_type in (np.int32, np.int64)
        for edge_type in (np.int32, np.int64)
    ]
    for other in results[1:]:
        assert np.array_equal(results[0], other)


# --- argument errors, in the order the checks run -----------------------------------

T0, N0 = 6, 3
POS = np.zeros((T0, N0, 3))
L = as_lags([1, 2])   # origin_count 4
E = as_lags([0, 4])
POS11 = np.zeros((11, N0, 3))  # with lags [1]: origin_count 10
L1 = as_lags([1])


def lag_view_with_stride_8():
    return np.arange(6, dtype=np.int32)[::2]


ERROR_CASES = [
    # kernel instance: lags before pos
    ("lags int16", (POS, L.astype(np.int16), E), {}, "lags must be int32 or int64 and 1D C-contiguous"),
    ("lags float64", (POS, L.astype(np.float64), E), {}, "lags must be int32 or int64 and 1D C-contiguous"),
    ("lags uint32", (POS, L.astype(np.uint32), E), {}, "lags must be int32 or int64 and 1D C-contiguous"),
    ("lags byte-swapped", (POS, L.astype(">i8"), E), {}, "lags must be int32 or int64 and 1D C-contiguous"),
    ("lags 2D", (POS, L.reshape(1, 2), E), {}, "lags must be int32 or int64 and 1D C-contiguous"),
    ("lags stride 8", (POS, lag_view_with_stride_8(), E), {}, "lags must be int32 or int64 and 1D C-contiguous"),
    ("lags before pos dtype", (POS.astype(np.int32), L.astype(np.int16), E), {},
     "lags must be int32 or int64 and 1D C-contiguous"),
    ("pos int32", (POS.astype(np.int32), L, E), {}, "pos must be float32 or float64"),
    ("pos float16", (POS.astype(np.float16), L, E), {}, "pos must be float32 or float64"),
    ("pos byte-swapped", (POS.astype(">f8"), L, E), {}, "pos must be float32 or float64"),
    ("pos dtype before shape", (np.zeros((T0, 3), np.int64), L, E), {}, "pos must be float32 or float64"),
    # positions
    ("pos 2D", (np.zeros((T0, 3)), L, E), {}, "pos must be a 3D array (T,N,3)"),
    ("pos last dim 2", (np.zeros((T0, N0, 2)), L, E), {}, "pos.shape[2] must be 3"),
    ("pos no frames", (np.zeros((0, N0, 3)), L, E), {}, "pos has empty dimensions"),
    ("pos strided atoms", (np.zeros((T0, 2 * N0, 3))[:, ::2], L, E), {}, "pos must be C-contiguous with shape (T,N,3)"),
    # atom selection, before the lag values
    ("start+count > N", (POS, as_lags([99]), E), {"atom_start": 1, "atom_count": N0}, "atom_start/atom_count out of range"),
    ("indices int16", (POS, L, E), {"atom_indices": np.zeros(2, np.int16)}, "atom_indices must have dtype int64 or int32"),
    ("indices = N", (POS, L, E), {"atom_indices": np.array([0, N0])}, "atom_indices out of range"),
    ("selection before empty lags", (POS, as_lags([]), E), {"atom_indices": np.array([-1])}, "atom_indices out of range"),
    ("lags empty", (POS, as_lags([], np.int32), E), {}, "lags must be non-empty"),
    # drift_center, before the lag values
    ("drift float32", (POS, L, E), {"drift_center": np.zeros((T0, 3), np.float32)}, "drift_center dtype must be float64"),
    ("drift (T,2)", (POS, L, E), {"drift_center": np.zeros((T0, 2))}, "drift_center.shape[1] must be 3"),
    ("drift (T+1,3)", (POS, L, E), {"drift_center": np.zeros((T0 + 1, 3))},
     "drift_center must have the same leading dimension as pos"),
    ("drift before lag values", (POS, as_lags([-1]), E), {"drift_center": np.zeros(T0)},
     "drift_center must be a 2D array (T,3)"),
    # lag values
    ("negative lag first", (np.zeros((5, N0, 3)), as_lags([2, -1, 7]), E), {}, "lags must be non-negative"),
    ("negative after a large one", (POS, as_lags([99, -1], np.int32), E), {}, "lags must be non-negative"),
    ("max lag = T", (POS, as_lags([0, T0]), E), {}, "max(lags) must be < T"),
    ("lag values before edges", (POS, as_lags([T0]), np.zeros((2, 2))), {}, "max(lags) must be < T"),
    # edges
    ("edges 2D int64", (POS, L, E.reshape(1, 2)), {}, "edges must be 1D"),
    ("edges 2D float", (POS, L, np.zeros((2, 2))), {}, "edges must be 1D"),
    ("edges length 1", (POS, L, as_lags([0])), {}, "edges must have length >= 2"),
    ("edges float64", (POS, L, E.astype(np.float64)), {}, "edges must be int64 or int32 and 1D C-contiguous"),
    ("edges int16", (POS, L, E.astype(np.int16)), {}, "edges must be int64 or int32 and 1D C-contiguous"),
    ("edges byte-swapped", (POS, L, E.astype(">i4")), {}, "edges must be int64 or int32 and 1D C-contiguous"),
    ("edges stride 8", (POS, L, np.array([0, 9, 4, 9], np.int32)[::2]), {},
     "edges must be int64 or int32 and 1D C-contiguous"),
    ("first edge range before order", (POS, as_lags([2]), as_lags([5, 3])), {}, "edges out of range [0, origin_count]"),
    ("order fault before range fault", (POS11, L1, as_lags([4, 2, 12])), {}, "edges must be non-decreasing"),
    ("edge above origin_count", (POS11, L1, as_lags([0, 11], np.int32)), {}, "edges out of range [0, origin_count]"),
    ("negative first edge", (POS11, L1, as_lags([-1, 3])), {}, "edges out of range [0, origin_count]"),
    ("negative later edge", (POS11, L1, as_lags([0, 3, -2])), {}, "edges must be non-decreasing"),
]

MSD_ONLY_CASES = [
    ("empty block", (POS11, L1, as_lags([0, 3, 3, 6])), {}, "empty block in edges"),
    ("empty first block", (POS11, L1, as_lags([2, 2, 6])), {}, "empty block in edges"),
]

CMSD_ONLY_CASES = [
    ("sum_pos float32", (POS, L, E), {"sum_pos": np.zeros((T0, 3), np.float32)}, "sum_pos dtype must be float64"),
    ("sum_pos (T,2)", (POS, L, E), {"sum_pos": np.zeros((T0, 2))}, "sum_pos.shape[1] must be 3"),
    ("sum_pos (T-1,3)", (POS, L, E), {"sum_pos": np.zeros((T0 - 1, 3))}, "sum_pos must have the same leading dimension as pos"),
    ("edges before sum_pos", (POS, L, as_lags([0, 5])), {"sum_pos": np.zeros((T0, 3), np.float32)},
     "edges out of range [0, origin_count]"),
]


def error_cases(cases):
    return pytest.mark.parametrize("args, kwargs, message", [c[1:] for c in cases], ids=[c[0] for c in cases])


@BOTH
@error_cases(ERROR_CASES)
def test_shared_argument_errors(function, args, kwargs, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        function(*args, **kwargs)


@error_cases(MSD_ONLY_CASES)
def test_msd_argument_errors(args, kwargs, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        msd_block_tensor(*args, **kwargs)
    # cmsd_block_tensor accepts the same arguments, with NaN for the empty block.
    assert np.isnan(cmsd_block_tensor(*args, **kwargs)).any()


@error_cases(CMSD_ONLY_CASES)
def test_cmsd_argument_errors(args, kwargs, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        cmsd_block_tensor(*args, **kwargs)


@BOTH
def test_errors_from_python_pass_through(function):
    with pytest.raises(TypeError):
        function(POS, L, E, atom_indices=[0, 1])
    with pytest.raises(TypeError):
        function(POS, L, E, drift_center=[[0.0] * 3] * T0)


def test_valid_edge_cases_are_accepted(rng):
    pos = random_walk(rng, T0, N0)
    # [0, 0] is one empty block: cmsd accepts it (NaN), msd refuses it later.
    assert np.isnan(cmsd_block_tensor(pos, as_lags([2]), as_lags([0, 0]))).all()
    # lags [4] with T = 5 leaves origin_count 1.
    assert msd_block_tensor(random_walk(rng, 5, 2), as_lags([4]), as_lags([0, 1])).shape == (1, 1, 3, 3)
    # edges ending exactly at origin_count.
    assert np.isfinite(msd_block_tensor(pos, as_lags([0, 3, 3]), as_lags([0, 1, 3]))).all()
