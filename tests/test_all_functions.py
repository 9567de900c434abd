"""Properties every public function shares, one parametrised test each over
the rows of function_table where the property applies."""

import pytest

from child_processes import check_concurrent_stores, check_thread_start_failure
from function_table import CONCURRENT_STORES, LARGE_OFFSETS, THREAD_START


@pytest.mark.parametrize("prelude, call", THREAD_START)
def test_thread_that_cannot_start_is_runtime_error(prelude, call):
    check_thread_start_failure(prelude, call)


@pytest.mark.parametrize("prelude, store, call, options", CONCURRENT_STORES)
def test_arrays_stored_into_by_another_thread_during_a_call(prelude, store, call, options):
    check_concurrent_stores(prelude, store, call, **options)


@pytest.mark.parametrize("check", LARGE_OFFSETS)
def test_offsets_beyond_32_bits(tmp_path, check):
    check(tmp_path)
