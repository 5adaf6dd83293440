// A stable sort of a vector that compiles to a few hundred bytes per element type, where
// std::stable_sort instantiates its adaptive merges, rotations and buffer handling (about
// 1.8 KiB each in the installer). Bottom-up merges through a second vector: O(n log n)
// comparisons and moves, n elements of extra memory, as std::stable_sort with its buffer.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kelvane {

// Orders items by less (a strict weak order), keeping the order of equal items.
template <typename T, typename Less>
void stableSort(std::vector<T>& items, Less less) {
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<T> merged;
    merged.reserve(n);
    for (size_t width = 1; width < n; width *= 2) {
        merged.clear();
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = low + width < n ? low + width : n;
            const size_t high = middle + width < n ? middle + width : n;
            size_t left = low;
            size_t right = middle;
            while (left < middle && right < high) {
                // The left item goes first unless the right one is strictly less.
                merged.push_back(std::move(less(items[right], items[left]) ? items[right++] : items[left++]));
            }
            while (left < middle) merged.push_back(std::move(items[left++]));
            while (right < high) merged.push_back(std::move(items[right++]));
        }
        items.swap(merged);
    }
}

}  // namespace kelvane
