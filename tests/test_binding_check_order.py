"""Which fault is reported when a call has two: the bindings convert their
arguments in a fixed order (dtype decision, getters, then layouts and shapes),
read fixed-cell shells in a fixed order (cell inverse before the ids), and the
structure factors finish their own checks before the thread count. Each row
pairs a fault with one that must be reported only after it. Also the term
counts of caller-assigned shells against plain numpy."""
import numpy as np
import pytest

from halvane import fourpoint_kernels, scattering_kernels, structfactor_kernels

T, N = 4, 3
EYE5 = 5.0 * np.eye(3)[None]
SINGULAR = np.zeros((1, 3, 3))


def i32(values):
    return np.asarray(values, dtype=np.int32)


def strided(shape, dtype=np.float64):
    """C-ordered shape, but every other atom of a wider array."""
    t, n, c = shape
    return np.zeros((t, 2 * n, c), dtype)[:, ::2]


def isf_self_args(dtype=np.float64):
    return dict(posA_unwrap=np.zeros((T, N, 3), dtype), cell=EYE5, q_int=i32([[1, 0, 0], [0, 1, 0]]),
                shell_id=i32([0, 1]), q_min=0.0, q_max=10.0, dq_shell=0.5, nbins=2, lags=i32([0, 1]), n_threads=1,
                t1_slices=i32([[0, T]]), cell_static=True)


def isf_distinct_args(dtype=np.float64):
    return dict(posA=np.zeros((T, N, 3), dtype), posB=np.zeros((T, N, 3), dtype), cell=EYE5,
                q_int=i32([[1, 0, 0], [0, 1, 0]]), shell_id=i32([0, 1]), q_min=0.0, q_max=10.0, dq_shell=0.5,
                nbins=2, same=False, lags=i32([0, 1]), n_threads=1, t1_slices=i32([[0, T]]), cell_static=True)


def chi4_args(dtype=np.float64):
    return dict(pos_unwrap=np.zeros((T, N, 3), dtype), a=0.5, lags=i32([0, 1]), n_threads=1,
                t1_slices=i32([[0, T]]))


def s4_args(dtype=np.float64):
    return dict(pos=np.zeros((T, N, 3), dtype), pos_unwrap=np.zeros((T, N, 3), dtype), cell=EYE5,
                q_int=i32([[1, 0, 0], [0, 1, 0]]), shell_id=i32([0, 1]), q_min=0.0, q_max=10.0, dq_shell=0.5,
                nbins=2, a=0.5, lags=i32([0, 1]), n_threads=1, t1_slices=i32([[0, T]]), cell_static=True)


def ssf_static_args(dtype=np.float64):
    return dict(posA=np.zeros((T, N, 3), dtype), posB=np.zeros((T, N, 3), dtype), k_int=i32([[1, 0, 0], [0, 1, 0]]),
                shell_id=i32([0, 1]), same=True, start=0, stop=T, nbins=2, n_threads=1, frame_stride=1)


CALLS = {
    "isf_self": (scattering_kernels.isf_self, isf_self_args),
    "isf_distinct": (scattering_kernels.isf_distinct, isf_distinct_args),
    "chi4": (fourpoint_kernels.chi4, chi4_args),
    "s4": (fourpoint_kernels.s4, s4_args),
    "ssf_shell_static": (structfactor_kernels.ssf_shell_static, ssf_static_args),
}

F32, F64 = np.float32, np.float64
V, R = ValueError, RuntimeError

# (function, positions dtype, changes, exception, message)
TWO_FAULTS = [
    # The positions' layout is tested after every other getter.
    ("isf_self", F64, {"posA_unwrap": strided((T, N, 3)), "cell": EYE5.astype(F32)}, V, "cell dtype must be float64."),
    ("isf_self", F32, {"posA_unwrap": strided((T, N, 3), F32), "q_int": np.zeros((2, 3), np.int64)}, V,
     "q_int dtype must be int32."),
    ("isf_self", F32, {"posA_unwrap": strided((T, N, 3), F32), "shell_id": None}, V,
     "posA_unwrap must be C-contiguous (stride mismatch)."),
    ("isf_distinct", F32, {"posA": strided((T, N, 3), F32), "cell": EYE5.astype(F32)}, V,
     "cell dtype must be float64."),
    ("isf_distinct", F64, {"posA": strided((T, N, 3)), "posB": np.zeros((T, N, 3), F32)}, V,
     "posB dtype must be float64."),
    ("isf_distinct", F32, {"posA_unwrap": np.zeros((T, N, 3)), "lags": np.zeros(2, np.int64)}, V,
     "posA_unwrap dtype must be float32."),
    ("chi4", F32, {"pos_unwrap": strided((T, N, 3), F32), "lags": np.zeros(2, np.int64)}, V,
     "lags dtype must be int32."),
    ("chi4", F32, {"pos_unwrap": strided((T, N, 3), F32), "a": -1.0}, V,
     "pos_unwrap must be C-contiguous (stride mismatch)."),
    ("chi4", F64, {"pos_unwrap": np.zeros((T, N, 3), np.float16), "t1_slices": np.zeros((1, 2), np.int64)}, V,
     "pos_unwrap dtype must be float32 or float64"),
    # The fixed cell's inverse before the ids, both dtypes.
    ("isf_self", F32, {"cell": SINGULAR, "shell_id": i32([0, 9])}, R, "Singular cell encountered in static self ISF."),
    ("isf_distinct", F32, {"cell": SINGULAR, "shell_id": i32([-1, 0])}, R,
     "Singular cell encountered in static distinct ISF."),
    ("s4", F32, {"cell": SINGULAR, "shell_id": i32([0, 2])}, R, "Singular cell encountered in static S4 kernel."),
    ("isf_self", F32, {"shell_id": i32([0, 2]), "n_threads": 0}, V, "shell_id contains out-of-range values"),
    ("s4", F64, {"shell_id": i32([-1, 0])}, V, "shell_id contains out-of-range values"),
    # Structure factors: their own RuntimeError texts, before the thread count.
    ("ssf_shell_static", F32, {"shell_id": i32([0, 2]), "n_threads": 0}, R,
     "shell_id contains out-of-range sid; expect [0, nbins)."),
    ("ssf_shell_static", F32, {"posB": np.zeros((T, N, 3)), "k_int": np.zeros((2, 3), np.int64)}, R,
     "posB dtype must match posA dtype."),
    ("ssf_shell_static", F64, {"posA": np.zeros((T, N, 3), np.float16), "shell_id": np.zeros(2, np.int64)}, R,
     "posA dtype must be float32 or float64."),
]


@pytest.mark.parametrize(("name", "dtype", "changes", "error", "message"), TWO_FAULTS,
                         ids=[f"{r[0]}-{np.dtype(r[1]).name}-{i}" for i, r in enumerate(TWO_FAULTS)])
def test_first_of_two_faults(name, dtype, changes, error, message):
    function, args = CALLS[name]
    with pytest.raises(error) as info:
        function(**{**args(dtype), **changes})
    assert type(info.value) is error
    assert str(info.value) == message


# --- term counts of caller-assigned shells ------------------------------------------------

SHELLS = i32([2, 0, 2, 3, 0])  # five rows; shell 1 empty
Q_ROWS = i32([[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [1, 0, 1]])


def walk(rng, dtype):
    return (rng.normal(scale=0.3, size=(6, N, 3)).cumsum(axis=0) % 5.0).astype(dtype)


@pytest.mark.parametrize("dtype", [F32, F64])
@pytest.mark.parametrize("n_threads", [1, 3])
def test_isf_fixed_cell_counts_follow_shell_membership(rng, dtype, n_threads):
    pos = walk(rng, dtype)
    lags = i32([0, 2, 5])
    slices = i32([[0, 3], [3, 6]])
    members = np.bincount(SHELLS, minlength=4)
    # Origins t1 - lag >= 0 for every t1 of the slices, per lag.
    pairs = np.array([sum(t1 - lag >= 0 for t1 in range(6)) for lag in lags])
    F, counts, n_pairs = scattering_kernels.isf_self(pos, EYE5, Q_ROWS, SHELLS, 0.0, 10.0, 0.5, 4, lags, n_threads,
                                                      slices, True)
    np.testing.assert_array_equal(n_pairs, pairs)
    np.testing.assert_array_equal(counts, pairs[:, None] * members[None, :])
    assert np.isnan(F[:, 1]).all() and not np.isnan(F[:, [0, 2, 3]]).any()
    _, counts_d, n_pairs_d = scattering_kernels.isf_distinct(pos, pos, None, EYE5, Q_ROWS, SHELLS, 0.0, 10.0, 0.5, 4,
                                                             False, lags, n_threads, slices, True)
    np.testing.assert_array_equal(counts_d, n_pairs_d[:, None] * members[None, :])


@pytest.mark.parametrize("dtype", [F32, F64])
@pytest.mark.parametrize(("start", "stop", "stride", "n_threads"), [(0, 6, 1, 1), (1, 6, 2, 2), (5, 6, 1, 4)])
def test_ssf_fixed_shell_counts_follow_shell_membership(rng, dtype, start, stop, stride, n_threads):
    pos = walk(rng, dtype)
    frames = len(range(start, stop, stride))
    _, counts = structfactor_kernels.ssf_shell_static(pos, pos, Q_ROWS, SHELLS, True, start, stop, 4, n_threads,
                                                      stride)
    np.testing.assert_array_equal(counts, frames * np.bincount(SHELLS, minlength=4))
