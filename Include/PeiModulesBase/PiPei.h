/* Our own PI base definitions, included first by every caller outside a platform build (the
   modules, the simulated board, the tests, a bare C module), where a platform module includes its
   base package's PiPei.h: the base types and status codes, the PEI services table with its
   descriptors and boot modes, and the HOB headers. The public headers (Ppi/, Guid/) use only
   names that both provide alike. The standard PPIs the modules use have headers of their own
   beside this one. */
#pragma once

#include "PeiModulesBase/BaseTypes.h"
#include "PeiModulesBase/Hob.h"
#include "PeiModulesBase/PeiServices.h"
