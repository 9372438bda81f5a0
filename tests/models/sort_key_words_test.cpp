// Sort keys as unsigned words: the words must order exactly as the keys compare, in both
// directions, and sorting by words must keep equal keys in their order.
#include "models/list_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace velmora;

namespace {

// States the expected order independently of the sorting code: the high word decides, and the low
// word breaks ties.
int compareWords(const OrderedKeyWords& a, const OrderedKeyWords& b) {
    if (a.high != b.high)
        return a.high < b.high ? -1 : 1;
    if (a.low != b.low)
        return a.low < b.low ? -1 : 1;
    return 0;
}

// Reduces a comparison result to -1, 0 or 1, so that compareSortKeys may return any magnitude.
int signOf(int v) {
    return (v > 0) - (v < 0);
}

TEST(SortKeyWordsTest, WordsOrderAsKeysCompare) {
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // The values crowd around the places where a signed number turned unsigned goes wrong: taken
    // bit for bit, -1 would land above 0. Among the reals, -0.0 and 0.0 differ in their bits yet
    // compare equal as doubles.
    const qint64 integers[] = {kMin, kMin + 1, -5000, -1, 0, 1, 2, 1768400000000, kMax - 1, kMax};
    const double reals[] = {-1.0, -0.0, 0.0, 1e-300, 0.25, 0.999, 1.0};
    std::vector<EntitySortKey> keys;
    for (qint64 a : integers) {
        for (qint64 b : {kMin, qint64(-3), qint64(0), qint64(7), kMax})
            keys.push_back(EntitySortKey{.first = a, .second = b});
    }
    for (double r : reals)
        keys.push_back(EntitySortKey{.real = r});

    for (int k = 0; k < int(enumCount<ViewSortKey>()); ++k) {
        const auto key = ViewSortKey(k);
        // Sorting by name has no form in words, so the result is empty; going on would dereference
        // an empty optional below.
        if (key == ViewSortKey::name) {
            EXPECT_FALSE(orderedKeyWords(key, SortDir::asc, keys.front()));
            continue;
        }
        for (SortDir dir : {SortDir::asc, SortDir::desc}) {
            for (const EntitySortKey& a : keys) {
                const OrderedKeyWords wa = *orderedKeyWords(key, dir, a);
                for (const EntitySortKey& b : keys) {
                    const OrderedKeyWords wb = *orderedKeyWords(key, dir, b);
                    ASSERT_EQ(compareWords(wa, wb), signOf(compareSortKeys(key, dir, a, b)))
                        << enumName(key).toStdString() << ' ' << enumName(dir).toStdString() << ' '
                        << a.first << '/' << a.second << '/' << a.real << " vs " << b.first << '/'
                        << b.second << '/' << b.real;
                }
            }
        }
    }
}

// Below and above the size where sorting switches to digits; few distinct keys make many ties.
TEST(SortKeyWordsTest, SortingByWordsIsStable) {
    std::mt19937_64 rng(19);
    // Shared by the runs, so what an earlier sort left in it must not affect a later one.
    std::vector<KeyedIndex> scratch;
    for (size_t n : {size_t(0), size_t(1), size_t(200), size_t(5000)}) {
        for (quint64 spread : {quint64(3), quint64(1) << 40, ~quint64(0)}) {
            std::vector<KeyedIndex> rows(n);
            for (size_t i = 0; i < n; ++i) {
                // The high word takes one of three values, so the low word often decides. With
                // spread 3 there are at most 9 distinct keys for 5000 rows. The index records the
                // input position, which makes a swapped tie visible.
                rows[i] = KeyedIndex{{rng() % 3, spread == ~quint64(0) ? rng() : rng() % spread},
                                     quint32(i)};
            }
            std::vector<KeyedIndex> want = rows;
            std::stable_sort(want.begin(), want.end(),
                             [](const KeyedIndex& a, const KeyedIndex& b) {
                                 return compareWords(a.words, b.words) < 0;
                             });
            stableSortByKeyWords(rows.data(), rows.data() + rows.size(), scratch);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(rows[i].index, want[i].index) << n << ' ' << spread << ' ' << i;
        }
    }
}

}  // namespace
