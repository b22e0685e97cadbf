/*
 * Works out the slice group of each unit of a picture and links each unit to the next one of its
 * group. MapUnits() fills a map by the layout's type, and BuildSliceGroupMap() walks that map
 * backwards to make the links. Nothing is kept between calls; the slice's parameter sets and
 * header decide everything.
 */
#include "core/h264dec/parsing/slice_groups.h"

#include <utility>

namespace qre::h264 {
namespace {

// mapUnitToSliceGroupMap.
struct GroupMap {
    int width;
    int height;
    std::vector<uint8_t> groups;

    int Size() const { return width * height; }
    uint8_t& At(int x, int y) { return groups[y * width + x]; }
};

void Interleave(const SliceGroups& layout, GroupMap& map) {
    for (int unit = 0, group = 0; unit < map.Size(); group = (group + 1) % layout.count) {
        const int run = std::min(layout.run_length[group], map.Size() - unit);
        std::fill_n(&map.groups[unit], run, group);
        unit += run;
    }
}

void PlaceForeground(const SliceGroups& layout, GroupMap& map) {
    std::ranges::fill(map.groups, layout.count - 1);
    // Counting down lets a lower group overwrite a higher one where rectangles overlap. The
    // corners are raster addresses: in a map 10 wide, 12 and 34 span columns 2 to 4 of rows 1 to
    // 3.
    for (int group = layout.count - 2; group >= 0; --group) {
        const auto [first, last] = layout.rectangles[group];
        for (int y = first / map.width; y <= last / map.width; ++y) {
            std::fill_n(&map.At(first % map.width, y), last % map.width - first % map.width + 1, group);
        }
    }
}

// 8.2.2.4: group 0 spirals out from the centre. Going on outside the picture gives the same order as turning back.
void SpiralOut(int direction, int unitsInGroup0, GroupMap& map) {
    std::ranges::fill(map.groups, 1);
    int x = (map.width - direction) / 2;
    int y = (map.height - direction) / 2;
    int stepX = direction - 1;
    int stepY = direction;
    // Sides are 1, 1, 2, 2, 3, 3 steps long and so on. Direction 0 goes left, up, right, down;
    // direction 1 goes down, right, up, left.
    for (int side = 0; unitsInGroup0 > 0; ++side) {
        for (int i = 0; i <= side / 2 && unitsInGroup0 > 0; ++i, x += stepX, y += stepY) {
            // Places outside use up no units, so the spiral ends only because the caller limits
            // unitsInGroup0 to the map's size.
            if (x < 0 || x >= map.width || y < 0 || y >= map.height) continue;
            map.At(x, y) = 0;
            --unitsInGroup0;
        }
        const int turn = direction == 0 ? 1 : -1;
        stepY = turn * std::exchange(stepX, -turn * stepY);
    }
}

GroupMap MapUnits(const H264Slice& slice) {
    using enum SliceGroupMapType;
    const SliceGroups& layout = slice.pps->sliceGroups;
    GroupMap map{slice.sps->pic_width_in_mbs, slice.sps->pic_height_in_map_units, layout.slice_group_id};
    map.groups.resize(map.Size());
    const int direction = layout.change_direction_flag ? 1 : 0;
    const auto unitsInGroup0 = static_cast<int>(
        std::min<int64_t>(int64_t{slice.header.slice_group_change_cycle} * layout.change_rate, map.Size()));
    // Direction 1 puts group 0 at the end: of 10 units with 3 in group 0, the first 7 get group 1
    // and the last 3 group 0.
    const int upperLeftUnits = direction != 0 ? map.Size() - unitsInGroup0 : unitsInGroup0;
    const auto generate = [&](auto groupAt) {
        for (int unit = 0; unit < map.Size(); ++unit) map.groups[unit] = groupAt(unit % map.width, unit / map.width);
    };
    switch (layout.type) {
        case Interleaved: Interleave(layout, map); break;
        case Dispersed: generate([&](int x, int y) { return (x + y * layout.count / 2) % layout.count; }); break;
        case Foreground: PlaceForeground(layout, map); break;
        case BoxOut: SpiralOut(direction, unitsInGroup0, map); break;
        case RasterScan:
            generate([&](int x, int y) { return direction ^ int { y* map.width + x >= upperLeftUnits }; });
            break;
        case Wipe:
            generate([&](int x, int y) { return direction ^ int { x* map.height + y >= upperLeftUnits }; });
            break;
        case Explicit: break;
    }
    return map;
}

}  // namespace

// 8.2.2.8: a map unit is a unit, except in a frame of an interlaced sequence without MBAFF, where it is two.
std::vector<int> BuildSliceGroupMap(const H264Slice& slice) {
    GroupMap map = MapUnits(slice);
    const bool twoRows =
        !slice.sps->frame_mbs_only_flag && !slice.header.field_pic_flag && !slice.header.mbaffFrameFlag;
    const int rowsPerMapUnit = twoRows ? 2 : 1;
    const int units = map.Size() * rowsPerMapUnit;
    std::vector<int> following(slice.pps->sliceGroups.count, units);
    std::vector<int> next(units);
    // Going backwards, `following` holds the nearest later unit of each group: groups 0 1 0 1 give
    // 2 3 4 4.
    for (int unit = units - 1; unit >= 0; --unit) {
        next[unit] = std::exchange(following[map.At(unit % map.width, unit / map.width / rowsPerMapUnit)], unit);
    }
    return next;
}

}  // namespace qre::h264
