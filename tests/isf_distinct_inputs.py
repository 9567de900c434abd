"""Inputs of the isf_distinct tests: fractional random walks in a triclinic
cell, strained cells, and fixed- and varying-cell cases as keyword
arguments of one call."""

import numpy as np

from halvane.scattering_kernels import isf_distinct
from reference_common import selected_atoms
from trajectories import random_walk, wave_indices


TRICLINIC = np.array([[5.0, 0.0, 0.0], [0.7, 4.6, 0.0], [-0.4, 0.9, 5.3]])


def one_slice(T):
    return np.array([[0, T]], dtype=np.int32)


def fractional(rng, T, N, dtype=np.float64):
    """Fractional coordinates of a random walk, wrapped into [0, 1)."""
    steps = rng.normal(scale=0.05, size=(T, N, 3))
    steps[0] = rng.uniform(0.0, 1.0, size=(N, 3))
    return np.mod(np.cumsum(steps, axis=0), 1.0).astype(dtype)


def strained_cells(rng, T, base=TRICLINIC, scale=0.04):
    """One cell per frame, each a small random strain of `base`."""
    return np.einsum("ij,tjk->tik", base, np.eye(3) + rng.uniform(-scale, scale, size=(T, 3, 3)))


def call(posA, posB, cell, q_int, lags, t1_slices, nbins, shell_id=None, same=False, posA_unwrap=None,
         cell_static=True, n_threads=3, q_min=0.0, q_max=1.0, dq_shell=1.0, **selection):
    return isf_distinct(
        posA, posB, posA_unwrap, cell, q_int, shell_id, q_min, q_max, dq_shell, nbins, same,
        np.asarray(lags, dtype=np.int32), n_threads, np.asarray(t1_slices, dtype=np.int32), cell_static, **selection
    )


def unwrapped_atom_count(NA, selection):
    """Atoms of posA_unwrap such that the selection picks NA of them."""
    if not selection:
        return NA
    if set(selection) == {"atom_start"}:
        return NA + selection["atom_start"]
    return NA + 3


def static_case(rng, T=7, NA=4, NB=5, NQ=13, nbins=3, same=False, dtype=np.float64, selection=None):
    """Keyword arguments of a fixed-cell call; with `same` the A atoms are a
    selection of a larger unwrapped trajectory, in that cell's fractions."""
    selection = selection or {}
    case = dict(cell=TRICLINIC[None].copy(), q_int=wave_indices(rng, NQ, 2), nbins=nbins,
                shell_id=rng.integers(0, nbins, size=NQ).astype(np.int32), cell_static=True)
    if same:
        U = random_walk(rng, T, unwrapped_atom_count(NA, selection), dtype)
        atoms = selected_atoms(U.shape[1], **selection)
        posA = np.mod(U.astype(np.float64)[:, atoms] @ np.linalg.inv(TRICLINIC), 1.0).astype(dtype)
        case.update(posA=posA, posB=posA.copy(), posA_unwrap=U, same=True, atoms=atoms, **selection)
    else:
        case.update(posA=fractional(rng, T, NA, dtype), posB=fractional(rng, T, NB, dtype))
    return case


def varcell_case(rng, T=7, NA=4, NB=5, NQ=17, same=False, dtype=np.float64, selection=None):
    selection = selection or {}
    case = dict(cell=strained_cells(rng, T), q_int=wave_indices(rng, NQ, 2), nbins=4, q_min=0.5, q_max=3.5,
                dq_shell=1.0, cell_static=False)
    if same:
        U = random_walk(rng, T, unwrapped_atom_count(NA, selection), dtype)
        atoms = selected_atoms(U.shape[1], **selection)
        posA = fractional(rng, T, NA, dtype)
        case.update(posA=posA, posB=posA.copy(), posA_unwrap=U, same=True, atoms=atoms, **selection)
    else:
        case.update(posA=fractional(rng, T, NA, dtype), posB=fractional(rng, T, NB, dtype))
    return case


def run(case, lags, t1_slices, n_threads=3):
    args = {k: v for k, v in case.items() if k != "atoms"}
    return call(lags=lags, t1_slices=t1_slices, n_threads=n_threads, **args)
