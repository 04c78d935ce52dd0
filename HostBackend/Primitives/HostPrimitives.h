// The host forms of the machine primitives act on the board of the machine that runs module code
// at the moment; that machine registers here. A primitive that stops the run (a halt, a reset that
// ends it, an error) unwinds through the machine to its outermost call.
#pragma once

#include "Platform/Board.h"

namespace sim {

class PrimitiveTarget {
 public:
  virtual Board* board() = 0;
  // Leaves the module code (to the outermost call) if the board has stopped the run.
  virtual void UnwindIfStopped() = 0;

 protected:
  ~PrimitiveTarget() = default;
};

// The machine the primitives act on from now on (nullptr: none).
void SetPrimitiveTarget(PrimitiveTarget* target);
PrimitiveTarget* ActivePrimitiveTarget();

}  // namespace sim
