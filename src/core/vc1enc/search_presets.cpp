/*
 * Defines the constant table kSearchPresets, with kSearchPresetSads.size() integers in each row.
 */
#include "core/vc1enc/cost_models.h"
namespace qre::vc1 {
const std::array<std::array<int, kSearchPresetSads.size()>, CostModels::kIndexes - 1> kSearchPresets = {};
}
