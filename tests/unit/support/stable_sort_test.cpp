#include "support/stable_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

using Item = std::pair<int, int>;  // key, original position

bool keyLess(const Item& a, const Item& b) {
    return a.first < b.first;
}

// Every length up to a few merge widths, with few distinct keys (many equal ones) and
// with many: the order is std::stable_sort's, equal keys in their original order.
TEST(StableSort, OrdersAsTheStandardStableSortForEveryLengthAndKeyRange) {
    std::mt19937 random(20270105);
    for (int keys : {1, 3, 1000}) {
        for (size_t n = 0; n <= 70; ++n) {
            std::vector<Item> items;
            for (size_t i = 0; i < n; ++i) {
                items.emplace_back(static_cast<int>(random() % static_cast<uint32_t>(keys)), static_cast<int>(i));
            }
            std::vector<Item> expected = items;
            std::stable_sort(expected.begin(), expected.end(), keyLess);
            stableSort(items, keyLess);
            ASSERT_EQ(items, expected) << "keys " << keys << ", length " << n;
        }
    }
}

TEST(StableSort, KeepsSortedInputAndReversesDescendingInput) {
    std::vector<Item> sorted;
    std::vector<Item> descending;
    for (int i = 0; i < 40; ++i) {
        sorted.emplace_back(i, i);
        descending.emplace_back(39 - i, i);
    }
    std::vector<Item> items = sorted;
    stableSort(items, keyLess);
    EXPECT_EQ(items, sorted);
    stableSort(descending, keyLess);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(descending[static_cast<size_t>(i)], Item(i, 39 - i));
}

// The elements are moved, never copied: a vector of owners sorts.
TEST(StableSort, MovesElementsThatCannotBeCopied) {
    std::vector<std::pair<int, std::unique_ptr<int>>> owners;
    owners.reserve(5);
    for (int key : {5, 1, 5, 0, 1}) owners.emplace_back(key, std::make_unique<int>(static_cast<int>(owners.size())));
    stableSort(owners, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int, int>> seen;
    for (const auto& [key, owned] : owners) seen.emplace_back(key, *owned);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 1}, {1, 4}, {5, 0}, {5, 2}}));
}

}  // namespace
}  // namespace kelvane
