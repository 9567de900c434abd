"""Snapshot every function's outputs over a fixed table of calls, or compare.

    python tools/output_snapshot.py save FILE.npz
    python tools/output_snapshot.py compare FILE.npz

The table reaches every path of the 14 functions: float32 and float64, fixed
and changing cells, `same` true and false, every `mode_int`, several thread
counts, and sizes that reach the cell grids and the wave-vector tiles. Work
that keeps results must leave every byte of this table as it is; `compare`
prints each call whose bytes differ and exits non-zero.
"""

import sys

import numpy as np

from halvane import (blockavg_kernels, collective_kernels, cumulant_kernels, displacement_kernels,
                     fourpoint_kernels, nongauss_kernels, pairdist_kernels, scattering_kernels,
                     structfactor_kernels)

THREADS = (1, 2, 3, 8, 1000)
DTYPES = (np.float64, np.float32)


def walk(rng, T, N, step=0.3):
    steps = rng.normal(scale=step, size=(T, N, 3))
    steps[0] = rng.uniform(-5.0, 5.0, size=(N, 3))
    return np.cumsum(steps, axis=0)


def triclinic_cells(rng, T, edge=8.0):
    base = np.array([[edge, 0.0, 0.0], [0.9, edge * 1.05, 0.0], [-0.7, 0.6, edge * 0.95]])
    return np.ascontiguousarray(base + rng.normal(scale=0.05, size=(T, 3, 3)))


def wave_table(n):
    q = [(i, j, k) for i in range(-2, 3) for j in range(-2, 3) for k in range(-2, 3) if (i, j, k) != (0, 0, 0)]
    q.sort(key=lambda v: (v[0] ** 2 + v[1] ** 2 + v[2] ** 2, v))
    return np.array(q[:n], dtype=np.int32)


def slices(T, rows):
    edges = np.linspace(0, T, rows + 1).astype(np.int32)
    table = np.stack([edges[:-1], edges[1:]], axis=1)
    # one odd row (overlapping, partly out of range) so clamping stays exercised
    return np.ascontiguousarray(np.vstack([table, [[-3, 2], [T - 2, T + 4]]]).astype(np.int32))


def displacement_calls(rng):
    for dt in DTYPES:
        T, N = 40, 30
        pos = walk(rng, T, N).astype(dt)
        drift = np.ascontiguousarray(rng.normal(size=(T, 3)))
        sum_pos = np.ascontiguousarray(rng.normal(size=(T, 3)) * 10)
        idx = np.array([3, 1, 1, 29, 7], np.int64)
        lags = np.array([0, 1, 2, 5, 17, 39], np.int32)
        name = np.dtype(dt).name
        for n in THREADS:
            for tag, kw in (("all", {}), ("drift", {"drift_center": drift, "lags": lags}),
                            ("range", {"atom_start": 4, "atom_count": 11}),
                            ("idx", {"atom_indices": idx, "lags": lags})):
                yield f"msd/{name}/{tag}/{n}", lambda kw=kw, n=n: displacement_kernels.msd_tensor(pos, n, **kw)
                yield f"alpha2/{name}/{tag}/{n}", lambda kw=kw, n=n: nongauss_kernels.alpha2(pos, n, **kw)
                yield f"cmsd/{name}/{tag}/{n}", lambda kw=kw, n=n: collective_kernels.cmsd_tensor(pos, n, **kw)
                yield f"kappa4/{name}/{tag}/{n}", lambda kw=kw, n=n: cumulant_kernels.kappa4(pos, n, **kw)
            yield f"cmsd/{name}/sumpos/{n}", lambda n=n: collective_kernels.cmsd_tensor(pos, n, sum_pos=sum_pos)
            yield f"kappa4/{name}/sumpos/{n}", lambda n=n: cumulant_kernels.kappa4(pos, n, sum_pos=sum_pos)
        blags32 = np.array([1, 3, 3, 0, 7], np.int32)
        blags64 = blags32.astype(np.int64)
        edges = np.array([0, 5, 12, 20, 33], np.int64)
        edges32 = edges.astype(np.int32)
        for n in (0, 1, 2, 8, -1):
            for tag, lg, ed in (("i32", blags32, edges), ("i64", blags64, edges32)):
                yield (f"msdblock/{name}/{tag}/{n}",
                       lambda lg=lg, ed=ed, n=n: blockavg_kernels.msd_block_tensor(pos, lg, ed, n, drift_center=drift))
                yield (f"cmsdblock/{name}/{tag}/{n}",
                       lambda lg=lg, ed=ed, n=n: blockavg_kernels.cmsd_block_tensor(pos, lg, ed, n, atom_indices=idx))
            yield (f"cmsdblock/{name}/sumpos/{n}",
                   lambda n=n: blockavg_kernels.cmsd_block_tensor(pos, blags32, edges, n, sum_pos=sum_pos))


def scattering_calls(rng):
    T, N, NB = 24, 50, 35
    for dt in DTYPES:
        name = np.dtype(dt).name
        unwrap = walk(rng, T, N).astype(dt)
        cells = triclinic_cells(rng, T)
        static = np.ascontiguousarray(cells[:1])
        fracA = (rng.uniform(size=(T, N, 3))).astype(dt)
        fracB = (rng.uniform(size=(T, NB, 3))).astype(dt)
        lags = np.array([0, 1, 3, 8, 20], np.int32)
        for nq in (5, 19):
            q_int = wave_table(nq)
            shell_id = np.array([min(int(np.sum(v * v)) - 1, 3) for v in q_int], np.int32)
            for n in THREADS:
                rows = slices(T, 5)
                for tag, cell, cs in (("static", static, True), ("var", cells, False)):
                    key = f"{name}/nq{nq}/{tag}/{n}"
                    yield (f"isf_self/{key}",
                           lambda cell=cell, cs=cs, n=n: scattering_kernels.isf_self(
                               unwrap, cell, q_int, shell_id, 0.2, 2.3, 0.4, 6, lags, n, rows, cs, atom_start=3))
                    for same in (True, False):
                        yield (f"isf_distinct/{key}/same{same}",
                               lambda cell=cell, cs=cs, n=n, same=same: scattering_kernels.isf_distinct(
                                   fracA, fracA if same else fracB, unwrap if same else None, cell, q_int,
                                   shell_id, 0.2, 2.3, 0.4, 6, same, lags, n, rows, cs))
                    yield (f"s4/{key}",
                           lambda cell=cell, cs=cs, n=n: fourpoint_kernels.s4(
                               fracA, unwrap, cell, q_int, shell_id, 0.2, 2.3, 0.4, 6, 0.6, lags, n, rows, cs))
                for same in (True, False):
                    yield (f"ssf_static/{name}/nq{nq}/same{same}/{n}",
                           lambda n=n, same=same: structfactor_kernels.ssf_shell_static(
                               fracA, fracA if same else fracB, q_int, shell_id, same, 1, T, 5, n, 2))
                    yield (f"ssf_var/{name}/nq{nq}/same{same}/{n}",
                           lambda n=n, same=same: structfactor_kernels.ssf_shell_varcell(
                               fracA, fracA if same else fracB, cells, q_int, 0.1, 2.5, 0.3, same, -4, 100, 9, n, 1))
        idx = np.array([0, 5, 9, 9, 40], np.int32)
        for n in (1, 3):
            yield (f"chi4/{name}/{n}",
                   lambda n=n: fourpoint_kernels.chi4(unwrap, 0.5, lags, n, slices(T, 4), atom_indices=idx))
            yield (f"chi4/{name}/all/{n}", lambda n=n: fourpoint_kernels.chi4(unwrap, 0.8, lags, n, slices(T, 7)))


def pairdist_calls(rng):
    for dt in DTYPES:
        name = np.dtype(dt).name
        for T, N, NB in ((6, 30, 20), (3, 900, 700)):
            cells = triclinic_cells(rng, T, edge=12.0)
            static = np.ascontiguousarray(cells[:1])
            fracA = rng.uniform(size=(T, N, 3)).astype(dt)
            fracB = rng.uniform(size=(T, NB, 3)).astype(dt)
            for mode in range(1, 8):
                for n in (1, 2, 5, 1000):
                    for tag, cell, cs in (("static", static, True), ("var", cells, False)):
                        for same in (True, False):
                            r_max = 5.0 if N < 100 else 2.5
                            yield (f"rdf/{name}/N{N}/m{mode}/{tag}/same{same}/{n}",
                                   lambda cell=cell, cs=cs, n=n, same=same, mode=mode, r_max=r_max: pairdist_kernels.rdf(
                                       fracA, fracA if same else fracB, cell, cs, same, 0, T, r_max, r_max / 20, 20,
                                       mode, n, 1))
        for T, N in ((10, 40), (4, 700)):
            cells = triclinic_cells(rng, T, edge=12.0)
            static = np.ascontiguousarray(cells[:1])
            frac = rng.uniform(size=(T, N, 3)).astype(dt)
            unwrap = walk(rng, T, N, step=0.6).astype(dt)
            lags = np.array([0, 1, 2, T - 1], np.int32)
            r_max = 5.0 if N < 100 else 2.0
            for n in (1, 2, 1000):
                for tag, cell, cs in (("static", static, True), ("var", cells, False)):
                    yield (f"g4/{name}/N{N}/{tag}/{n}",
                           lambda cell=cell, cs=cs, n=n: fourpoint_kernels.g4(
                               frac, unwrap, cell, 0.7, r_max, r_max / 16, 16, lags, n, slices(T, 3), cs))


def all_calls():
    rng = np.random.default_rng(20261214)
    yield from displacement_calls(rng)
    yield from scattering_calls(rng)
    yield from pairdist_calls(rng)


def outputs():
    table = {}
    for key, call in all_calls():
        result = call()
        parts = result if isinstance(result, tuple) else (result,)
        for i, part in enumerate(parts):
            table[f"{key}#{i}"] = np.asarray(part)
    return table


def main(argv):
    if len(argv) != 3 or argv[1] not in ("save", "compare"):
        print(__doc__)
        return 2
    table = outputs()
    if argv[1] == "save":
        np.savez(argv[2], **table)
        print(f"saved {len(table)} arrays")
        return 0
    saved = np.load(argv[2])
    bad = sorted(set(saved.files) ^ set(table))
    for key in saved.files:
        if key in table:
            a, b = saved[key], table[key]
            if a.dtype != b.dtype or a.shape != b.shape or a.tobytes() != b.tobytes():
                bad.append(key)
    for key in bad:
        print("differs:", key)
    print(f"compared {len(table)} arrays, {len(bad)} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
