#pragma once
// The binding side of the functions that run on t1_slices rows: once a
// function has made its zero-filled result arrays with the interpreter lock
// held, the lock is released, the rows run and are folded into the results in
// row order, the last plain-C++ step over the result buffers runs, and the
// result tuple is built with the lock held again.

#include <pybind11/pybind11.h>

#include "common/t1_slices.hpp"

namespace halvane {

// process_row(s, acc) fills the accumulator of row s. `reduction` offers
// fold(const Accumulator&), which adds one finished row (called in row order,
// one call at a time, on whichever worker completes the rows before it), and
// finish(), run once after every row; both are plain C++ over buffers Python
// cannot see yet and run without the lock. make_tuple() runs with the lock
// held again. A row's error leaves after all workers, with the lock held.
template <class Accumulator, class Reduction, class ProcessRow, class MakeTuple>
pybind11::tuple run_t1_slice_call(int S, int n_threads, Reduction& reduction, const ProcessRow& process_row,
                                  const MakeTuple& make_tuple) {
    {
        pybind11::gil_scoped_release unlocked;
        run_t1_slice_rows<Accumulator>(S, n_threads, process_row,
                                       [&](const Accumulator& acc) { reduction.fold(acc); });
        reduction.finish();
    }
    return make_tuple();
}

}  // namespace halvane
