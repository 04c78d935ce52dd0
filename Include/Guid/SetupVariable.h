// SETUP_DATA: the user's firmware settings, stored in the variable "Setup". The record is
// byte-packed (16-bit fields sit at odd offsets and are read unaligned, little-endian); only the
// fields named here are used, every other byte belongs to the setup front end.
#pragma once

// Built on the PI base definitions, which the includer provides first: the base package's PiPei.h
// in a platform build, PeiModulesBase/PiPei.h elsewhere.

#define SETUP_VARIABLE_GUID \
  { 0xEC87D643, 0xEBA4, 0x4BB5, { 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9 } }

// The variable's name, as a UTF-16 string literal.
#define SETUP_VARIABLE_NAME u"Setup"

#define SETUP_DATA_SIZE 0x1362

#pragma pack(push, 1)
// Positions follow purely from the widths above a field, so resizing one member shifts everything
// below it unless the next reserved array absorbs the difference.
typedef struct _SETUP_DATA {
  UINT8 Reserved0[0x12E6];
  UINT16 Vr0Droop;
  // This single byte pushes Vr0ControlValue to the odd offset 0x12E9; with natural alignment it
  // would land at 0x12EA.
  UINT8  Vr0ControlMode;
  UINT16 Vr0ControlValue;
  UINT16 Vr0RegEA3C;
  UINT16 Vr0OcLimit;
  UINT16 Vr0SwitchFrequency;
  UINT8  Vr0OtLimit;
  UINT8  Vr0RegE422;
  // Vr0RegE422 ends at 0x12F3, and six more bytes lead to Vr1Droop at 0x12F9.
  UINT8 Reserved1[0x6];
  UINT16 Vr1Droop;
  UINT16 Vr1RegEA43;
  UINT16 Vr1OcLimit;
  UINT16 Vr1SwitchFrequency;
  UINT8  Vr1OtLimit;
  UINT8 Reserved2[0x6];
  UINT16 Vr1Page1Droop;
  // Vr1Page1Droop ends at 0x130A; 0x130A + 0x1E = 0x1328, where the clock settings start.
  UINT8 Reserved3[0x1E];
  UINT16 Clock1Frequency;
  UINT16 Clock2Frequency;
  UINT8  ClockMode;
  UINT8  SpreadEnable;
  UINT16 SpreadAmount;
  UINT16 Clock1Reduction;
  // Fills the record to its full size: 0x1332 + 0x30 = 0x1362.
  UINT8 Reserved4[0x30];
} SETUP_DATA;
#pragma pack(pop)

STATIC_ASSERT(sizeof(SETUP_DATA) == SETUP_DATA_SIZE, "SETUP_DATA is 0x1362 bytes");
STATIC_ASSERT(ALIGNOF(SETUP_DATA) == 1, "SETUP_DATA is byte-packed");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0Droop) == 0x12E6, "Vr0Droop offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0ControlMode) == 0x12E8, "Vr0ControlMode offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0ControlValue) == 0x12E9, "Vr0ControlValue offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0RegEA3C) == 0x12EB, "Vr0RegEA3C offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0OcLimit) == 0x12ED, "Vr0OcLimit offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0SwitchFrequency) == 0x12EF, "Vr0SwitchFrequency offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0OtLimit) == 0x12F1, "Vr0OtLimit offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr0RegE422) == 0x12F2, "Vr0RegE422 offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr1Droop) == 0x12F9, "Vr1Droop offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr1RegEA43) == 0x12FB, "Vr1RegEA43 offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr1OcLimit) == 0x12FD, "Vr1OcLimit offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr1SwitchFrequency) == 0x12FF, "Vr1SwitchFrequency offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr1OtLimit) == 0x1301, "Vr1OtLimit offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Vr1Page1Droop) == 0x1308, "Vr1Page1Droop offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Clock1Frequency) == 0x1328, "Clock1Frequency offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Clock2Frequency) == 0x132A, "Clock2Frequency offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, ClockMode) == 0x132C, "ClockMode offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, SpreadEnable) == 0x132D, "SpreadEnable offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, SpreadAmount) == 0x132E, "SpreadAmount offset");
STATIC_ASSERT(OFFSET_OF(SETUP_DATA, Clock1Reduction) == 0x1330, "Clock1Reduction offset");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gSetupVariableGuid;
#ifdef __cplusplus
}
#endif

// Every used field as X(name, offset, width in bytes), for tools that name fields.
#define SETUP_DATA_FIELDS(X) \
  X(Vr0Droop, 0x12E6, 2) \
  X(Vr0ControlMode, 0x12E8, 1) \
  X(Vr0ControlValue, 0x12E9, 2) \
  X(Vr0RegEA3C, 0x12EB, 2) \
  X(Vr0OcLimit, 0x12ED, 2) \
  X(Vr0SwitchFrequency, 0x12EF, 2) \
  X(Vr0OtLimit, 0x12F1, 1) \
  X(Vr0RegE422, 0x12F2, 1) \
  X(Vr1Droop, 0x12F9, 2) \
  X(Vr1RegEA43, 0x12FB, 2) \
  X(Vr1OcLimit, 0x12FD, 2) \
  X(Vr1SwitchFrequency, 0x12FF, 2) \
  X(Vr1OtLimit, 0x1301, 1) \
  X(Vr1Page1Droop, 0x1308, 2) \
  X(Clock1Frequency, 0x1328, 2) \
  X(Clock2Frequency, 0x132A, 2) \
  X(ClockMode, 0x132C, 1) \
  X(SpreadEnable, 0x132D, 1) \
  X(SpreadAmount, 0x132E, 2) \
  X(Clock1Reduction, 0x1330, 2)
