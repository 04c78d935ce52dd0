// Collects the marked port-I/O regions from the link map's labels.
//
// The labels come from Include/Library/CpuPrimitives.h: IoSiteB<n> on the opening NOP and
// IoSiteE<n> on the closing NOP of each bracketed access, IoStretchB<n>/IoStretchE<n> around an
// unbracketed stretch. <n> is unique within one object file, so a pair is matched by object and
// number. Identical-code folding can leave several pairs on one address; they count once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "LinkMap.h"
#include "TeImage.h"

namespace image {

// Regions in ascending order, or nullopt and a message (unpaired label, overlap, a region outside
// [codeStart, codeEnd)).
std::optional<std::vector<SiteRegion>> CollectSiteRegions(const LinkMap& map, uint32_t codeStart, uint32_t codeEnd,
                                                          std::string& error);

}  // namespace image
