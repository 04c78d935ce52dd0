// `run --json`: the summary of a run as one JSON object, from its trace alone.
//   {"scenario": ..., "backend": ..., "outcome": {"end": "reset", "value": 6, "expect": "reset", "met": true},
//    "calls": [{"fn": ..., "module": ..., "depth": 0, "status": "EFI_SUCCESS" | null}, ...],
//    "totals": {"smbusTransfers", "failedTransfers", "portWrites", "portReads", "mmioAccesses"},
//    "hardwareTime": {"smbusUs100kHz", "smbusUs400kHz", "delayUs", "modules": [...], "calls": [...]},
//    "warnings": [{"kind", "text"}], "changed": [{"at": "/devices/0xC0/pages/0/VOUT_MAX", "before", "after"}]}
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Account.h"

namespace peisim {

struct RunFacts;  // RunFacts.h

nlohmann::ordered_json JsonSummary(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events);
nlohmann::ordered_json JsonSummary(const AccountHeader& header, const RunFacts& facts);

}  // namespace peisim
