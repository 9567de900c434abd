"""Checks that need a fresh interpreter: limits, large sparse files, crashes
that must fail a test rather than the run."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

# Set by the sanitizer run, whose shadow memory defeats address-space limits.
SANITIZED = bool(os.environ.get("HALVANE_SANITIZED"))


# Child code that caps its own address space: limit_address_space(room)
# allows what the process maps now plus room bytes, lift_address_space_limit()
# removes the cap. Prepend it to a child's (dedented) code.
ADDRESS_SPACE_LIMITS = """
import resource


def limit_address_space(room):
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (vm + room, resource.RLIM_INFINITY))


def lift_address_space_limit():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""


def run_child(code, *args, env=None):
    """Runs code in a fresh interpreter; returns its stdout (a crash or a hang fails the test, not the run)."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True, text=True, timeout=120, env=env,
    )
    assert done.returncode == 0, done.stderr + done.stdout
    return done.stdout


def check_thread_start_failure(prelude, call):
    """Runs `prelude`, then the expression `call` (a function call that starts
    several worker threads) three times: freely, under an address-space limit
    with room for one thread stack, where it must raise RuntimeError (not hang,
    not end the process), and freely again, where it must give the first
    result's bits. Skipped where that cannot be arranged."""
    if SANITIZED:
        pytest.skip("the sanitizer reserves address space beyond any limit")
    if (os.cpu_count() or 1) < 2:
        pytest.skip("with one hardware thread a call starts a single worker")
    code = ADDRESS_SPACE_LIMITS + textwrap.dedent(prelude) + textwrap.dedent(
        f"""
        import resource
        import numpy as np
        def call():
            result = {call}
            return result if isinstance(result, tuple) else (result,)
        first = call()
        soft_stack = resource.getrlimit(resource.RLIMIT_STACK)[0]
        stack = soft_stack if 0 < soft_stack < (1 << 30) else 2 << 20
        limit_address_space(stack * 3 // 2)
        try:
            call()
        except RuntimeError:
            pass
        else:
            raise SystemExit("no RuntimeError")
        lift_address_space_limit()
        again = call()
        assert all(np.array_equal(a, b) for a, b in zip(first, again, strict=True))
        print("ok")
        """
    )
    # Stacks of finished threads would otherwise be reused without new memory.
    env = dict(os.environ, GLIBC_TUNABLES="glibc.pthread.stack_cache_size=0")
    assert run_child(code, env=env).strip() == "ok"


def check_concurrent_stores(prelude, store, call, refused="ValueError", check="True", bad=("2**30",), repeats=10):
    """Runs `prelude`, then the expression `call` `repeats` times while
    another Python thread keeps setting the array element `store` (such as
    "lags[1]") to each of the expressions `bad` and back. The workers run
    without the interpreter lock, so every value they index with must be one
    that was checked: a call may fail with
    `refused` (the bad value was there when it was checked), must otherwise
    satisfy `check` (an expression of its result `out`), and must never end
    the process."""
    code = textwrap.dedent(prelude) + textwrap.dedent(
        f"""
        import threading
        good = {store}
        done = False
        def writer():
            while not done:
                for value in ({", ".join(bad)},):
                    {store} = value
                    {store} = good
        w = threading.Thread(target=writer)
        w.start()
        try:
            for _ in range({repeats}):
                try:
                    out = {call}
                except {refused}:
                    continue
                assert {check}, out
        finally:
            done = True
            w.join()
        print("ok")
        """
    )
    assert run_child(code).strip() == "ok"


# The last three atoms of a (2, 4 * 10**8, 3) float32 trajectory, whose
# element offsets reach 2.4 * 10**9.
LARGE_N = 4 * 10**8
LAST_ATOMS = np.array(
    [[[0.5, -1.0, 2.0], [1.5, 0.25, -0.5], [-2.0, 3.0, 0.75]],
     [[1.0, 0.0, 1.0], [-0.5, 2.25, 0.5], [1.0, 1.0, -1.25]]],
    dtype=np.float32,
)


def run_on_large_trajectory(tmp_path, calls):
    """Runs `calls` (child code using `pos`, `N` and `np`, ending with
    np.savez(out, ...)) on a sparse memory-mapped (2, LARGE_N, 3) float32 file
    whose last atoms are LAST_ATOMS (only their pages are ever written or
    read); returns the saved arrays in order."""
    code = f"""
        import sys
        import numpy as np
        N = {LARGE_N}
        path, out = sys.argv[1], sys.argv[2]
        pos = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(2, N, 3))
        pos[:, N - 3:] = np.array({LAST_ATOMS.tolist()}, dtype=np.float32)
        pos.flush()
        pos = np.load(path, mmap_mode="r")
    """
    out = tmp_path / "results.npz"
    run_child(textwrap.dedent(code) + textwrap.dedent(calls) + "print('ok')\n", tmp_path / "large.npy", out)
    with np.load(out) as saved:
        return [saved[f"arr_{i}"] for i in range(len(saved.files))]
