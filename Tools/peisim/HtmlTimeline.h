// peisim html: one self-contained HTML page of a run (no network resources): a lane per SMBus
// device and port group along the boot's estimated real-hardware time, the module calls as nested
// spans, each access's decoded detail on hover and click, the register before/after table and the
// time totals; where the run goes on past resets, a labelled mark across the lanes where each boot
// begins and the table at the end of each boot. The page holds the run as data and draws it with
// its own script.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Account.h"

namespace peisim {

// The data the page draws, for tests: lanes, events (each with the index of its trace event),
// spans, changes and totals.
nlohmann::ordered_json TimelineData(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events);

std::string RenderTimelinePage(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events);

}  // namespace peisim
