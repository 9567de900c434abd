"""Checks of the displacement functions that need a fresh interpreter: a
thread that cannot start, the memory of a call with a huge n_threads, and a
memory-mapped trajectory too large for 32-bit offsets.

Each check takes the module name and the text of one call, in which `pos`
and `n_threads` are defined by the child and `np` is numpy.
"""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

SANITIZED = bool(os.environ.get("HALVANE_SANITIZED"))


def run_child(code, *args, env=None):
    """Runs code in a fresh interpreter; returns its stdout (a crash or a hang fails the test, not the run)."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True, text=True, timeout=120, env=env,
    )
    assert done.returncode == 0, done.stderr + done.stdout
    return done.stdout


def check_thread_start_failure(module, call):
    """Under an address-space limit with room for one thread stack, the call
    starts one worker and then fails to start the next: it must end with
    RuntimeError (not hang at the start gate or a window barrier, not end the
    process), and the same call must succeed once the limit is lifted."""
    if SANITIZED:
        pytest.skip("the sanitizer reserves address space beyond any limit")
    if (os.cpu_count() or 1) < 2:
        pytest.skip("with one hardware thread a call starts a single worker")
    code = f"""
        import resource
        import numpy as np
        from halvane import {module}
        pos = np.cumsum(np.random.default_rng(3).normal(size=(64, 5, 3)), axis=0)
        n_threads = 64
        def call():
            result = {call}
            return result if isinstance(result, tuple) else (result,)
        first = call()
        soft_stack = resource.getrlimit(resource.RLIMIT_STACK)[0]
        stack = soft_stack if 0 < soft_stack < (1 << 30) else 2 << 20
        with open("/proc/self/status") as f:
            vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (vm + stack * 3 // 2, resource.RLIM_INFINITY))
        try:
            call()
        except RuntimeError:
            pass
        else:
            raise SystemExit("no RuntimeError")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        again = call()
        assert all(np.array_equal(a, b) for a, b in zip(first, again, strict=True))
        print("ok")
        """
    # Stacks of finished threads would otherwise be reused without new memory.
    env = dict(os.environ, GLIBC_TUNABLES="glibc.pthread.stack_cache_size=0")
    assert run_child(code, env=env).strip() == "ok"


def peak_memory_growth(module, call, T=4000, N=2):
    """Bytes by which a call on a (T, N, 3) random walk with n_threads = 10**6
    raises the peak resident memory of a fresh interpreter."""
    code = f"""
        import resource
        import numpy as np
        from halvane import {module}
        pos = np.cumsum(np.random.default_rng(5).normal(size=({T}, {N}, 3)), axis=0)
        n_threads = 10**6
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        {call}
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
        """
    return int(run_child(code))


# The last three atoms of a (2, 4 * 10**8, 3) float32 trajectory: element
# offsets reach 2.4 * 10**9, beyond 32 bits.
LARGE_N = 4 * 10**8
LARGE_LAST_ATOMS = np.array(
    [[[0.5, -1.0, 2.0], [1.5, 0.25, -0.5], [-2.0, 3.0, 0.75]],
     [[1.0, 0.0, 1.0], [-0.5, 2.25, 0.5], [1.0, 1.0, -1.25]]],
    dtype=np.float32,
)


def results_on_large_memmap(module, calls, tmp_path):
    """Runs each call (`pos` is the memory-mapped trajectory, `N` its atom
    count) on a sparse file whose only written values are LARGE_LAST_ATOMS,
    and returns their results as lists of float64 arrays."""
    code = f"""
        import sys
        import numpy as np
        from halvane import {module}
        T, N = 2, {LARGE_N}
        path, out = sys.argv[1], sys.argv[2]
        pos = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(T, N, 3))
        pos[:, N - 3:] = np.array({LARGE_LAST_ATOMS.tolist()}, dtype=np.float32)
        pos.flush()
        pos = np.load(path, mmap_mode="r")
        results = {{}}
        for i, call in enumerate(sys.argv[3:]):
            result = eval(call)
            for j, values in enumerate(result if isinstance(result, tuple) else (result,)):
                results[f"{{i}}_{{j}}"] = values
        np.savez(out, **results)
        print("ok")
        """
    out = tmp_path / "results.npz"
    assert run_child(code, tmp_path / "large.npy", out, *calls).strip() == "ok"
    with np.load(out) as saved:
        grouped = {}
        for key in saved.files:
            i, j = map(int, key.split("_"))
            grouped.setdefault(i, {})[j] = saved[key]
        return [[grouped[i][j] for j in sorted(grouped[i])] for i in sorted(grouped)]
