/*
 * Finds the first fault in insertion order that is due, yet still counts the transfer for each
 * later fault that matches it.
 */
#include "FaultPlan.h"

namespace sim {

const SmbusFault* FaultPlan::Match(uint8_t address, uint8_t command, uint8_t operation) {
  const SmbusFault* hit = nullptr;
  for (auto& f : faults_) {
    if (f.address && *f.address != address) continue;
    if (f.command && *f.command != command) continue;
    if (f.operation && *f.operation != operation) continue;
    f.seen++;
    if (!hit && (f.occurrence == 0 || f.occurrence == f.seen)) hit = &f;
  }
  return hit;
}

}  // namespace sim
