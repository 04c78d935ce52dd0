// CLOCK_STATE_HOB: a GUID-extension HOB produced by another platform module. The clock module
// reads its policy bytes and records clock frequency codes in it, in place.
#pragma once

// Built on the PI base definitions, which the includer provides first: the base package's PiPei.h
// in a platform build, PeiModulesBase/PiPei.h elsewhere.

#define CLOCK_STATE_HOB_GUID \
  { 0xE4BCA5C6, 0x47E4, 0x489A, { 0x97, 0xFA, 0x2B, 0x03, 0xEF, 0xC9, 0x9D, 0x98 } }

#define CLOCK_CONTROL_ID 0x2D        // ClockStateId: clock programming allowed
#define CLOCK_RESET_EXEMPT 0x11      // ResetExempt: divider changes need no platform reset
#define CLOCK_STATE_HOB_MIN_LENGTH 0x1A6

#pragma pack(push, 1)
typedef struct _CLOCK_STATE_HOB {
  EFI_HOB_GUID_TYPE Header;
  UINT8 ClockStateId;   // data +0x000
  UINT8 Reserved0[6];
  UINT8 ResetExempt;    // data +0x007
  UINT8 Reserved1[0x180];
  UINT16 Clock1Current; // data +0x188
  UINT16 Clock2Current; // data +0x18A
  UINT16 Clock1Reduced; // data +0x18C
} CLOCK_STATE_HOB;
#pragma pack(pop)

STATIC_ASSERT(OFFSET_OF(CLOCK_STATE_HOB, ClockStateId) == 0x18, "ClockStateId at HOB offset 0x18");
STATIC_ASSERT(OFFSET_OF(CLOCK_STATE_HOB, ResetExempt) == 0x1F, "ResetExempt at HOB offset 0x1F");
STATIC_ASSERT(OFFSET_OF(CLOCK_STATE_HOB, Clock1Current) == 0x1A0, "Clock1Current at HOB offset 0x1A0");
STATIC_ASSERT(OFFSET_OF(CLOCK_STATE_HOB, Clock2Current) == 0x1A2, "Clock2Current at HOB offset 0x1A2");
STATIC_ASSERT(OFFSET_OF(CLOCK_STATE_HOB, Clock1Reduced) == 0x1A4, "Clock1Reduced at HOB offset 0x1A4");
STATIC_ASSERT(sizeof(CLOCK_STATE_HOB) == CLOCK_STATE_HOB_MIN_LENGTH, "minimum HOB length 0x1A6");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gClockStateHobGuid;
#ifdef __cplusplus
}
#endif
