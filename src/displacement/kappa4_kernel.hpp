#pragma once
// The threaded part of the fourth-order cumulant: for every frame pair
// (t1 - L, t1) each selected atom's drift-corrected displacement is centred on
// the lag's mean displacement, and the six second-order and fifteen distinct
// fourth-order products are summed, atoms in selection order; the 21 sums of
// each pair are gathered per t1 block into the thread partials.

#include <cstdint>
#include <vector>

#include "common/displacement_job.hpp"
#include "common/t1_block_schedule.hpp"

namespace halvane {

inline constexpr std::int64_t second_order_slots = 6;   // xx, yy, zz, xy, xz, yz
inline constexpr std::int64_t fourth_order_slots = 15;  // x^a y^b z^c, a + b + c = 4; by a, then b, descending
// Per lag in the thread partials: the second-order slots, then the fourth-order ones.
inline constexpr std::int64_t kappa4_components = second_order_slots + fourth_order_slots;

inline constexpr int kappa4_lag_group = 2;

// The 21 running sums of one lag, two slots per pair: second-order slots by
// name, fourth-order slots by number (f0 .. f14).
struct kappa4_sums {
    double_pair xx_yy = {}, zz_xz = {}, xy_yz = {};
    double_pair f0_f10 = {}, f1_f6 = {}, f2_f11 = {}, f3_f5 = {}, f4_f7 = {}, f8_f9 = {}, f12_f13 = {};
    double f14 = 0.0;
};

// Adds the products of one centred displacement (x, y, z), given as {x, y}
// and z. How each product is grouped is part of the result: keep it.
inline void add_kappa4_products(double_pair xy, double z, kappa4_sums& s) {
    const double x = xy[0], y = xy[1];
    const double_pair yx = {y, x}, zz_pair = {z, z};
    const double_pair sq = xy * xy;                          // x x, y y
    const double_pair zsq_zx = zz_pair * double_pair{z, x};  // z z, z x
    const double_pair yx_zy = double_pair{y, z} * xy;        // y x, z y
    const double_pair cubes = sq * xy;                       // (x x) x, (y y) y
    const double_pair sq_yx = sq * yx;                       // (x x) y, (y y) x
    const double xx = sq[0], yy = sq[1], zz = zsq_zx[0], zzz = zz * z;
    s.xx_yy += sq;
    s.zz_xz += zsq_zx;
    s.xy_yz += yx_zy;
    s.f0_f10 += sq * sq;                                         // xx xx, yy yy
    s.f1_f6 += cubes * yx;                                       // (xx x) y, (yy y) x
    s.f2_f11 += cubes * zz_pair;                                 // (xx x) z, (yy y) z
    s.f3_f5 += double_pair{yy, zz} * double_pair{xx, xx};        // yy xx, zz xx
    s.f4_f7 += sq_yx * zz_pair;                                  // (xx y) z, (yy x) z
    s.f8_f9 += double_pair{zz, zzz} * double_pair{yx_zy[0], x};  // zz (y x), (zz z) x
    s.f12_f13 += double_pair{zz, zzz} * double_pair{yy, y};      // zz yy, (zz z) y
    s.f14 += zz * zz;                                            // zz zz
}

// Writes one pair's sums to its 6 second-order and then 15 fourth-order slots.
inline void store_kappa4_sums(const kappa4_sums& s, double* out) {
    const double slots[kappa4_components] = {
        s.xx_yy[0],  s.xx_yy[1],  s.zz_xz[0],   s.xy_yz[0],   s.zz_xz[1],   s.xy_yz[1],   s.f0_f10[0],
        s.f1_f6[0],  s.f2_f11[0], s.f3_f5[0],   s.f4_f7[0],   s.f3_f5[1],   s.f1_f6[1],   s.f4_f7[1],
        s.f8_f9[0],  s.f8_f9[1],  s.f0_f10[1],  s.f2_f11[1],  s.f12_f13[0], s.f12_f13[1], s.f14};
    for (int c = 0; c < kappa4_components; ++c) out[c] = slots[c];
}

// Writes the 21 sums of each pair (t1 - lags[k + q], t1), q < G, to
// out[q * 21 .. q * 21 + 21). `mean` is the (J, 3) mean displacement.
template <int G, bool UseIndices, bool HasDrift, class Element>
void kappa4_pair_sums(const displacement_job<Element>& job, const double* mean, std::int64_t t1, std::int64_t k,
                      double* out) {
    const auto f = frames_of_lag_group<G, HasDrift>(job, t1, k);
    double_pair drift_xy[G], mean_xy[G];
    double mean_z[G];
    for (int q = 0; q < G; ++q) {
        drift_xy[q] = double_pair{f.drift[q][0], f.drift[q][1]};
        mean_xy[q] = double_pair{mean[(k + q) * 3], mean[(k + q) * 3 + 1]};
        mean_z[q] = mean[(k + q) * 3 + 2];
    }

    kappa4_sums s[G];
    const atom_selection& sel = *job.selection;
    for (std::int64_t m = 0; m < sel.count; ++m) {
        const std::int64_t a = selected_atom<UseIndices>(sel, m) * 3;
        const double_pair later_xy = {static_cast<double>(f.later[a]), static_cast<double>(f.later[a + 1])};
        const double later_z = f.later[a + 2];
        for (int q = 0; q < G; ++q) {
            const Element* earlier = f.earlier[q] + a;
            // ((later - earlier) - drift) - mean, as for z below.
            double_pair xy = later_xy - double_pair{static_cast<double>(earlier[0]), static_cast<double>(earlier[1])};
            if constexpr (HasDrift) xy -= drift_xy[q];
            const double z = displacement<HasDrift>(later_z, earlier[2], f.drift[q][2]) - mean_z[q];
            add_kappa4_products(xy - mean_xy[q], z, s[q]);
        }
    }
    for (int q = 0; q < G; ++q) store_kappa4_sums(s[q], out + q * kappa4_components);
}

// Fills thread_partials (one slice of J * 21 per block, zero-filled) on one
// thread per block. Runs no Python: the caller releases the interpreter lock.
template <class Element>
void kappa4_thread_partials(const displacement_job<Element>& job, const double* mean, std::int64_t T,
                            const std::vector<t1_block>& blocks, std::vector<double>& thread_partials) {
    const t1_schedule_input schedule{T, job.lags, job.J, kappa4_components};
    with_displacement_kinds(job, [&](auto use_indices, auto has_drift) {
        run_t1_block_schedule<kappa4_lag_group>(
            schedule, blocks, thread_partials, [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
                kappa4_pair_sums<group.value, use_indices.value, has_drift.value>(job, mean, t1, k, out);
            });
    });
}

}  // namespace halvane
