/* Stand-in for the base package's PiPei.h, which a platform module includes first: the base
   definitions, the HOB headers and the PEI services. Only for the header test: the shipped
   headers must compile after it exactly as after the real one. */
#ifndef STANDIN_PI_PEI_H_
#define STANDIN_PI_PEI_H_

#include <Uefi/UefiBaseType.h>
#include <Pi/PiHob.h>
#include <Pi/PiPeiCis.h>

#endif
