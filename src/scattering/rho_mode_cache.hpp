#pragma once
// Cosine and sine sums of the density modes per frame, shared by every row of
// one isf_distinct call with a fixed cell. With a fixed cell the modes of A at
// frame t0 depend on t0 alone, yet every (t1, lag) pair with t1 - lag = t0
// needs them: computed once per frame instead of once per pair, the sines and
// cosines drop by the number of lags.
//
// The table is bounded by a byte budget: frame t lives in slot t mod
// slot_count, and a frame whose slot another frame has taken is computed
// again. Whoever computes a frame runs the same code on the same data, so
// every value is the same double however the rows meet in the table.
//
// Rows run on several threads: each slot has its own lock, held while the
// slot is filled or copied, so a thread that needs a frame being computed
// waits for it instead of computing it twice.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

namespace halvane {

// Bytes of one call's table, slots and their bookkeeping included.
inline constexpr std::size_t rho_mode_cache_budget = std::size_t{32} << 20;

struct rho_mode_slot {
    std::mutex lock;
    int frame = -1;             // the frame held, -1 while none is
    std::vector<double> sums;   // NQ cosine sums, then NQ sine sums; sized on first use
};

// Slots for T frames of NQ wave vectors within `budget` bytes: all T when they
// fit, never fewer than one.
inline std::size_t rho_mode_slot_count(int T, int NQ, std::size_t budget) {
    // Each slot: its record, its sums and the allocator's header for them.
    const std::size_t per_slot = sizeof(rho_mode_slot) + 2 * sizeof(double) * static_cast<std::size_t>(NQ) + 16;
    return std::max<std::size_t>(1, std::min(static_cast<std::size_t>(T), budget / per_slot));
}

struct rho_mode_cache {
    std::size_t NQ;
    std::vector<rho_mode_slot> slots;

    rho_mode_cache(int T, int nq, std::size_t budget = rho_mode_cache_budget)
        : NQ(static_cast<std::size_t>(nq)), slots(rho_mode_slot_count(T, nq, budget)) {}

    // The sums of frame t into C[0 .. NQ) and S[0 .. NQ). When the table does
    // not hold t, compute(t, C_slot, S_slot) fills its slot first. An
    // allocation failure leaves the slot empty and propagates.
    template <class Compute>
    void copy_modes(int t, const Compute& compute, double* C, double* S) {
        rho_mode_slot& slot = slots[static_cast<std::size_t>(t) % slots.size()];
        const std::lock_guard<std::mutex> guard(slot.lock);
        if (slot.frame != t) {
            slot.frame = -1;
            slot.sums.resize(2 * NQ);
            compute(t, slot.sums.data(), slot.sums.data() + NQ);
            slot.frame = t;
        }
        std::copy_n(slot.sums.data(), NQ, C);
        std::copy_n(slot.sums.data() + NQ, NQ, S);
    }
};

}  // namespace halvane
