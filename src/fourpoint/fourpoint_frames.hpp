#pragma once
// What the workers of chi4, g4 and s4 all read: the trajectory, the selected
// atoms, the lags and the mobility threshold, and the reads every kernel makes
// of it. chi4's job is this record alone; g4's and s4's hold it as a member
// next to their own pieces. Plain C++: workers read it without the
// interpreter lock.

#include <cstdint>

#include "common/atom_selection.hpp"
#include "common/frame_offset.hpp"
#include "fourpoint/mobility_rule.hpp"

namespace halvane {

template <class Element>
struct fourpoint_frames {
    const Element* pos_unwrap;  // (T, N_all, 3): the mobility rule's positions
    const Element* pos;         // (T, N, 3) fractional, selected atoms; null for chi4
    const double* cell;         // (1, 3, 3) fixed, (T, 3, 3) changing; null for chi4
    bool cell_static;
    int T;
    int N;  // selected atoms
    int N_all;
    const atom_selection* selection;
    const std::int32_t* lags;  // K strictly increasing lags
    int K;
    double a2;  // squared threshold length
};

// The first earlier frame a row [begin, ...) reaches: begin minus the longest
// lag, or frame 0.
template <class Element>
int first_earlier_frame(const fourpoint_frames<Element>& frames, int begin) {
    const std::int64_t longest = frames.lags[frames.K - 1];
    return begin - longest > 0 ? static_cast<int>(begin - longest) : 0;
}

// Mobile flags of the selected atoms for the frame pair (t0, t1), and their
// count (mobility_flags).
template <class Element>
std::int64_t frame_pair_mobility(const fourpoint_frames<Element>& frames, std::int64_t t0, std::int64_t t1,
                                 std::uint8_t* flags) {
    return mobility_flags(frame_at(frames.pos_unwrap, t1, frames.N_all), frame_at(frames.pos_unwrap, t0, frames.N_all),
                          *frames.selection, frames.N, frames.a2, flags);
}

// The mobile count alone (count_mobile).
template <class Element>
std::int64_t frame_pair_mobile_count(const fourpoint_frames<Element>& frames, std::int64_t t0, std::int64_t t1) {
    return count_mobile(frame_at(frames.pos_unwrap, t1, frames.N_all), frame_at(frames.pos_unwrap, t0, frames.N_all),
                        *frames.selection, frames.N, frames.a2);
}

}  // namespace halvane
