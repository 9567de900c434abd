#pragma once
// The resolved set of atoms a statistic runs over. Plain data: workers read it
// without the interpreter lock.

#include <cstdint>
#include <type_traits>
#include <vector>

namespace halvane {

struct atom_selection {
    std::int64_t start = 0;             // first atom of a contiguous selection
    std::int64_t count = 0;             // number of selected atoms, duplicates included
    bool use_indices = false;           // atoms come from `indices`
    std::vector<std::int64_t> indices;  // caller's order, duplicates kept
};

// The m-th selected atom. Workers instantiate their atom loops for both
// selection kinds so the contiguous case stays a plain pointer walk.
template <bool UseIndices>
inline std::int64_t selected_atom(const atom_selection& sel, std::int64_t m) {
    if constexpr (UseIndices) {
        return sel.indices[static_cast<std::size_t>(m)];
    } else {
        return sel.start + m;
    }
}

// Calls body(std::bool_constant<UseIndices>) with the selection's kind as a
// compile-time constant.
template <class Body>
inline decltype(auto) with_selection_kind(const atom_selection& sel, Body&& body) {
    if (sel.use_indices) return body(std::true_type{});
    return body(std::false_type{});
}

}  // namespace halvane
