"""Inputs of the isf_self tests: a triclinic cell, wave vectors that fill one
block of eight and part of the next, their shells, and the static and
varying-cell calls."""

import numpy as np

from halvane.scattering_kernels import isf_self
from reference_common import TWO_PI


TRICLINIC = np.array([[6.0, 0.0, 0.0], [1.2, 5.5, 0.0], [-0.8, 0.6, 7.0]])


Q_INT = np.array(
    [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [1, 0, 1], [0, 1, 1], [1, -1, 0], [2, 0, 0], [0, 2, 0],
     [1, 1, 1], [-1, 1, 1], [2, 1, 0], [0, 0, 2]],
    dtype=np.int32,
)  # 13 rows: one full block of eight and one of five


def i32(values):
    return np.asarray(values, dtype=np.int32)


def shells_by_norm(q_int, cell, dq):
    """Shell of each row of q_int for a fixed cell, by |q|."""
    q = TWO_PI * (np.linalg.inv(cell) @ q_int.T).T
    return np.floor(np.linalg.norm(q, axis=1) / dq).astype(np.int32)


def varying_cells(T):
    """A sheared cell breathing over time: wave vectors move between shells."""
    t = np.arange(T)[:, None, None]
    return TRICLINIC[None] * (1.0 + 0.08 * np.sin(0.7 * t))


def static_call(pos, cell, q_int, shell_id, nbins, lags, n_threads, slices, **kw):
    return isf_self(pos, cell, q_int, shell_id, 0.0, 10.0, 0.5, nbins, i32(lags), n_threads, i32(slices), True, **kw)


def varcell_call(pos, cell, q_int, q_min, q_max, dq, nbins, lags, n_threads, slices, **kw):
    return isf_self(pos, cell, q_int, None, q_min, q_max, dq, nbins, i32(lags), n_threads, i32(slices), False, **kw)
