// The tile grid: which entries of frame 0 a column and row range names, and
// in which order they are visited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ani/TileGrid.h"

using tilegrid::TileRange;

namespace {

std::vector<int64_t> Visited(int64_t cols, int64_t rows, const TileRange& range)
{
    std::vector<int64_t> out;
    tilegrid::VisitTiles(cols, cols * rows, range, [&](int64_t t) {
        out.push_back(t);
        return true;
    });
    return out;
}

// Every pair in order, column by column and rows within each column, each
// entry at its first place.
std::vector<int64_t> EveryPair(int64_t cols, int64_t rows, const TileRange& range)
{
    std::vector<int64_t> out;
    for (int64_t c = range.c0; c <= range.c1; ++c)
        for (int64_t r = range.r0; r <= range.r1; ++r) {
            const int64_t t = r * cols + c;
            if (t >= 0 && t < cols * rows && std::find(out.begin(), out.end(), t) == out.end())
                out.push_back(t);
        }
    return out;
}

// The same for ranges too large to walk: entry t is first named by the
// smallest column c in range with c = t - r x columns for a row r in range.
std::vector<int64_t> FirstPlaces(int64_t cols, int64_t rows, const TileRange& range)
{
    struct Place {
        int64_t c, r, t;
    };
    std::vector<Place> places;
    for (int64_t t = 0; t < cols * rows; ++t) {
        const int64_t lo = std::max(range.c0, t - range.r1 * cols);
        const int64_t hi = std::min(range.c1, t - range.r0 * cols);
        const int64_t c = lo + (((t - lo) % cols) + cols) % cols; // the first c >= lo with t - c a whole row
        if (c <= hi)
            places.push_back({c, (t - c) / cols, t});
    }
    std::sort(places.begin(), places.end(),
              [](const Place& a, const Place& b) { return a.c != b.c ? a.c < b.c : a.r < b.r; });
    std::vector<int64_t> out;
    for (const Place& p : places)
        out.push_back(p.t);
    return out;
}

std::string Describe(int64_t cols, int64_t rows, const TileRange& range)
{
    return std::to_string(cols) + "x" + std::to_string(rows) + " grid, columns " + std::to_string(range.c0) + ".." +
           std::to_string(range.c1) + ", rows " + std::to_string(range.r0) + ".." + std::to_string(range.r1);
}

} // namespace

TEST(TileGrid, VisitsEveryNamedEntryOnceInColumnOrder)
{
    for (int64_t cols : {1, 2, 3, 5}) {
        for (int64_t rows : {1, 2, 4}) {
            for (int64_t c0 = -8; c0 <= 8; ++c0)
                for (int64_t c1 = c0; c1 <= 8; ++c1)
                    for (int64_t r0 = -4; r0 <= 4; ++r0)
                        for (int64_t r1 = r0; r1 <= 4; ++r1) {
                            const TileRange range{c0, r0, c1, r1};
                            const std::vector<int64_t> want = EveryPair(cols, rows, range);
                            ASSERT_EQ(Visited(cols, rows, range), want) << Describe(cols, rows, range);
                            ASSERT_EQ(FirstPlaces(cols, rows, range), want) << Describe(cols, rows, range);
                        }
        }
    }
}

TEST(TileGrid, RangesFarOutsideTheGridCostNoMoreThanTheGrid)
{
    const int64_t big = int64_t(1) << 31;
    const struct {
        int64_t cols, rows;
        TileRange range;
    } cases[] = {
        {3, 2, {-100, -100, 100, 100}},
        {3, 2, {-big, -big, big, big}},
        {1, 10000, {-big, -big, big, big}},
        {10000, 1, {-big, -big, big, big}},
        {100, 100, {-big, 0, big, 0}},
        {100, 100, {0, -big, 0, big}},
        {7, 9, {big - 5, -big, big, -big + 3}},
        {7, 9, {-big, big - 2, -big + 40, big}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.cols, c.rows, c.range));
        int64_t calls = 0;
        std::vector<int64_t> got;
        tilegrid::VisitTiles(c.cols, c.cols * c.rows, c.range, [&](int64_t t) {
            ++calls;
            got.push_back(t);
            return true;
        });
        EXPECT_EQ(got, FirstPlaces(c.cols, c.rows, c.range));
        EXPECT_LE(calls, c.cols * c.rows);
    }
}

TEST(TileGrid, WalkStopsWhenTheVisitSaysSo)
{
    std::vector<int64_t> got;
    tilegrid::VisitTiles(3, 6, TileRange{0, 0, 3, 1}, [&](int64_t t) {
        got.push_back(t);
        return got.size() < 3;
    });
    EXPECT_EQ(got, (std::vector<int64_t>{0, 3, 1}));
}

TEST(TileGrid, CountsAndRanges)
{
    EXPECT_EQ(tilegrid::TileCount(2, 3, 4), 24);
    EXPECT_EQ(tilegrid::TileCount(2, -3, -4), 0);
    EXPECT_EQ(tilegrid::Frame0Tiles(2, 3, 4), 6);
    EXPECT_EQ(tilegrid::Frame0Tiles(2, 3, 0), 0);
    // Records are made with truncating division: 100 x 130 in 64 x 64 tiles
    // is 2 x 3, and a width of -5 in tiles of 4 gives no column.
    EXPECT_EQ(tilegrid::TilesAcross(100, 64), 2);
    EXPECT_EQ(tilegrid::TilesAcross(130, 64), 3);
    EXPECT_EQ(tilegrid::TilesAcross(-5, 4), 0);
    EXPECT_EQ(tilegrid::FloorDiv(-7, 3), -3);
    EXPECT_EQ(tilegrid::CeilDiv(-7, 3), -2);
    EXPECT_EQ(tilegrid::CeilDiv(7, 3), 3);
    // A rectangle that ends on a tile border names the tile beyond it;
    // negative positions truncate toward zero.
    const TileRange r = tilegrid::TileRangeOf(4, 4, 0, 0, 12, 8);
    EXPECT_EQ(r.c0, 0);
    EXPECT_EQ(r.c1, 3);
    EXPECT_EQ(r.r1, 2);
    EXPECT_EQ(tilegrid::TileRangeOf(4, 4, -5, -3, 1, 1).c0, -1);
    EXPECT_EQ(tilegrid::TileRangeOf(4, 4, -5, -3, 1, 1).r0, 0);
    EXPECT_EQ(tilegrid::TileRangeOf(1, 1, 2000000000, 0, 2000000000, 0).c1, 4000000000LL);
}

namespace {

// The divisions of the grid, against plain 64-bit arithmetic, around the
// 32-bit limits where the quick path gives way to the general one.
TEST(TileGridDivision, AgreesWithPlainDivisionAcrossThe32BitLimits)
{
    const int64_t u32 = int64_t(UINT32_MAX);
    const int64_t values[] = {0, 1, 3, 31, 32, 33, 1000, INT32_MAX, u32 - 1, u32, u32 + 1, int64_t(1) << 40,
                              -1, -31, -32, -33, INT32_MIN, -u32, -(int64_t(1) << 40)};
    const int64_t divisors[] = {1, 2, 7, 32, 256, INT32_MAX, u32, u32 + 1, int64_t(1) << 35};
    for (int64_t a : values)
        for (int64_t b : divisors) {
            const int64_t floor = a / b - ((a % b != 0 && a < 0) ? 1 : 0);
            EXPECT_EQ(tilegrid::Quotient(a, b), a / b) << a << " / " << b;
            EXPECT_EQ(tilegrid::FloorDiv(a, b), floor) << a << " / " << b;
            EXPECT_EQ(tilegrid::CeilDiv(a, b), -(-a / b - ((-a % b != 0 && -a < 0) ? 1 : 0))) << a << " / " << b;
            if (a < INT64_MAX - b) {
                EXPECT_EQ(tilegrid::TilesAcross(a, b), (a + b - 1) / b) << a << " / " << b;
            }
        }
}

} // namespace
