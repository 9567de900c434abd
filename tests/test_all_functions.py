"""Properties every public function shares, one parametrised test each over
the rows of function_table where the property applies."""

import importlib

import numpy as np
import pytest

from child_processes import check_concurrent_stores, check_thread_start_failure
from function_table import (
    CONCURRENT_STORES,
    DOCSTRINGS,
    FLOAT32,
    FUNCTIONS,
    HUGE_THREADS,
    INPUTS_KEPT,
    KEYWORDS,
    LARGE_OFFSETS,
    MISALIGNED,
    MODULES,
    RESULTS,
    THREAD_COUNTS,
    THREAD_START,
    arrays_within,
    as_tuple,
    assert_bit_identical,
    docstring_holds,
    function,
    parameter_names,
    widened,
)
from trajectories import misaligned


@pytest.mark.parametrize("module, doc, prefix, names", [(m, *row) for m, row in MODULES.items()], ids=list(MODULES))
def test_module_docstring_and_function_order(module, doc, prefix, names):
    loaded = importlib.import_module(f"halvane.{module}")
    assert loaded.__doc__ == doc
    if names is not None:
        assert [n for n in vars(loaded) if n.startswith(prefix) and not n.startswith("_")] == names


@pytest.mark.parametrize("name", list(DOCSTRINGS))
def test_docstring_and_signature(name):
    doc = function(name).__doc__
    for how, text in DOCSTRINGS[name]:
        assert docstring_holds(doc, how, text), (how, text, doc)


@pytest.mark.parametrize("make", KEYWORDS)
def test_keywords_give_what_positions_give(rng, make):
    f, args, keywords = make(rng)
    names = parameter_names(f.__name__)
    if keywords is None:
        keywords = dict(reversed(list(zip(names, args, strict=False))))
    assert set(keywords) <= set(names)
    by_position, by_keyword = f(*args), f(**keywords)
    count = RESULTS[f.__name__]
    for result in (by_position, by_keyword):
        assert isinstance(result, tuple) and len(result) == count if count else isinstance(result, np.ndarray)
    assert_bit_identical(as_tuple(by_keyword), as_tuple(by_position))


def test_every_function_and_module_has_its_row():
    assert set(DOCSTRINGS) == set(RESULTS) == set(FUNCTIONS)
    assert set(FUNCTIONS.values()) == set(MODULES)
    assert all(callable(function(name)) for name in FUNCTIONS)


@pytest.mark.parametrize("make", FLOAT32)
def test_float32_gives_the_bits_of_its_float64_widening(rng, make):
    calls = make(rng)
    assert calls
    for f, args, keywords in calls:
        wide_args = [widened(a) for a in args]
        assert any(isinstance(a, (np.ndarray, dict)) and a is not w for a, w in zip(args, wide_args))
        wide = f(*wide_args, **{k: widened(v) for k, v in keywords.items()})
        assert_bit_identical(as_tuple(f(*args, **keywords)), as_tuple(wide))


@pytest.mark.parametrize("make, counts, tolerances, repeat", THREAD_COUNTS)
def test_same_bits_for_every_thread_count(rng, make, counts, tolerances, repeat):
    runs = make(rng)
    assert runs and len(counts) > 1
    for run in runs:
        base = as_tuple(run(counts[0]))
        for n in counts[1:]:
            got = as_tuple(run(n))
            if repeat:
                assert_bit_identical(got, as_tuple(run(n)))
            for k, (a, b) in enumerate(zip(got, base, strict=True)):
                tolerance = None if tolerances is None else tolerances[k]
                if tolerance is None:
                    np.testing.assert_array_equal(a, b, err_msg=f"n_threads={n}")
                else:
                    np.testing.assert_allclose(a, b, rtol=tolerance[0], atol=tolerance[1], err_msg=f"n_threads={n}")


@pytest.mark.parametrize("make, names", MISALIGNED)
def test_misaligned_arrays_read_like_aligned_ones(rng, make, names):
    run, arrays = make(rng)
    moved = dict(arrays, **{name: misaligned(arrays[name]) for name in names})
    assert_bit_identical(run(moved), run(arrays))


@pytest.mark.parametrize("make", INPUTS_KEPT)
def test_inputs_are_not_modified(rng, make):
    calls = make(rng)
    assert calls
    for f, args, keywords in calls:
        inputs = list(arrays_within([*args, *keywords.values()]))
        assert inputs
        copies = [a.copy() for a in inputs]
        f(*args, **keywords)
        for a, b in zip(inputs, copies, strict=True):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("check", HUGE_THREADS)
def test_huge_n_threads(rng, check):
    check(rng)


@pytest.mark.parametrize("prelude, call", THREAD_START)
def test_thread_that_cannot_start_is_runtime_error(prelude, call):
    check_thread_start_failure(prelude, call)


@pytest.mark.parametrize("prelude, store, call, options", CONCURRENT_STORES)
def test_arrays_stored_into_by_another_thread_during_a_call(prelude, store, call, options):
    check_concurrent_stores(prelude, store, call, **options)


@pytest.mark.parametrize("check", LARGE_OFFSETS)
def test_offsets_beyond_32_bits(tmp_path, check):
    check(tmp_path)
