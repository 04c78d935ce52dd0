// Programming both regulators from the "Setup" variable or the built-in defaults: the defaults
// decision, the per-regulator register sequences (as data) and the one-setting rule.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Guid/SetupVariable.h"
#include "Ppi/SmbusHost.h"

// CMOS byte 0x0E of the RTC (diagnostic status), reached through the lower-bank alias ports.
#define RTC_ALIAS_INDEX_PORT 0x74
#define RTC_ALIAS_DATA_PORT 0x75
#define RTC_DIAGNOSTIC_STATUS 0x0E
#define RTC_DIAGNOSTIC_POWER_LOST 0x80  // set: the settings cannot be trusted, use the defaults
#define RTC_ACCESS_DELAY 15

// What a setting is, passed with every ApplyVrSetting call. Only the auxiliary current limit
// changes how the value is chosen; the setup value that means automatic is 0xF0 for a droop and 0
// for the others (mVrAutoValues below).
enum VR_SETTING_ID : UINT8 {
  VrSettingDroop = 0,
  VrSettingCurrentLimit = 3,
  VrSettingSwitchFrequency = 4,
  VrSettingOtLimit = 5,
  VrSettingAuxCurrentLimit = 6,
};

// A field of SETUP_DATA in one byte: its offset from the first regulator field (Vr0Droop) in the
// low seven bits, VR_SETUP_FIELD_WORD set for a 2-byte field.
#define VR_SETUP_FIELDS_START offsetof(SETUP_DATA, Vr0Droop)
#define VR_SETUP_FIELD_WORD 0x80
#define VR_SETUP_FIELD_OFFSET_MASK 0x7F
constexpr UINT8 VrSetupField(UINTN Offset, UINTN Width) {
  return (UINT8)((Offset - VR_SETUP_FIELDS_START) | (Width == 2 ? VR_SETUP_FIELD_WORD : 0));
}
#define VR_SETUP_FIELD_OF(Name) VrSetupField(offsetof(SETUP_DATA, Name), sizeof(SETUP_DATA::Name))
static_assert(offsetof(SETUP_DATA, Vr1Page1Droop) - VR_SETUP_FIELDS_START <= VR_SETUP_FIELD_OFFSET_MASK,
              "every regulator field is reached from Vr0Droop in seven bits");

// One step of a regulator's sequence.
enum VR_STEP_ACTION : UINT8 {
  VrStepSelectPage,      // PAGE := Register, written only if it differs
  VrStepCloseExtWindow,  // MFR_EXT_ENABLE read, written back with bit 0 clear (always written)
  VrStepSetting,         // ApplyVrSetting on word register Register
  VrStepControlMode,     // the control-mode pair chosen by Field, with Param for mode 1
  VrStepExtUpdate,       // extended register Register := Field if nonzero and no defaults, else Value
  VrStepFixedWrite,      // word register Register := Value, no read before
};

// The regulators' extended registers (32 bits, through the MFR_EXT window) that the sequences set.
#define VR0_EXT_MODE_CONTROL 0xEA1D    // Vr0 control mode: the mode word
#define VR0_EXT_MODE_PARAMETER 0xEA0B  // Vr0 control mode: the mode's parameter (mode 1: from Vr0ControlValue)
#define VR0_EXT_REG_EA3C 0xEA3C        // Vr0, from Vr0RegEA3C (built-in 400)
#define VR0_EXT_REG_E422 0xE422        // Vr0, from Vr0RegE422 (otherwise left alone)
#define VR1_EXT_REG_EA43 0xEA43        // Vr1, from Vr1RegEA43 (built-in 400)

#define VR_EXT_LEAVE_ALONE 0  // an extended update whose target is 0 reads but does not write

struct VR_PROGRAM_STEP {
  UINT8 Action;     // VR_STEP_ACTION
  UINT8 SettingId;  // VR_SETTING_ID of a setting
  UINT8 Field;      // setup field of a setting, an extended update or the control mode
  UINT8 Param;      // setup field of the control mode's mode-1 parameter
  UINT16 Register;  // page, PMBus command or extended-register address
  UINT16 Value;     // setting and extended update: the built-in value; fixed write: the value
};
static_assert(sizeof(VR_PROGRAM_STEP) == 8, "a step is 8 bytes");

// One regulator's sequence.
struct VR_PROGRAM {
  UINT8 SlaveAddress;
  UINT8 StepCount;
  const VR_PROGRAM_STEP *Steps;
};

// One extended-register assignment of a control mode; UsesControlValue takes the value computed
// from the mode-1 parameter instead of Value.
struct VR_EXT_ASSIGNMENT {
  UINT16 Address;
  BOOLEAN UsesControlValue;
  UINT32 Value;
};

struct VR_CONTROL_MODE {
  VR_EXT_ASSIGNMENT First;
  VR_EXT_ASSIGNMENT Second;
};

// The mode-1 value M from the mode parameter: 0 stands for the built-in quotient 31.
#define VR_CONTROL_VALUE_BASE 0x04000008u
#define VR_CONTROL_VALUE_SHIFT 14
#define VR_CONTROL_VALUE_BUILT_IN_QUOTIENT 31u
constexpr UINT32 VrControlModeValue(UINT16 ControlValue) {
  const UINT32 Quotient =
      ControlValue == 0 ? VR_CONTROL_VALUE_BUILT_IN_QUOTIENT : (UINT32)ControlValue * 1000u / 3225u;
  return (Quotient << VR_CONTROL_VALUE_SHIFT) | VR_CONTROL_VALUE_BASE;
}

extern const VR_PROGRAM mVrPrograms[2];
extern const VR_CONTROL_MODE mVr0ControlModes[3];

#define VR_AUTO_DROOP 0xF0  // droop settings: 0xF0 means automatic
#define VR_AUTO_ZERO 0      // limits and frequency: 0 means automatic

// The setup value that means automatic, by VR_SETTING_ID.
inline constexpr UINT8 mVrAutoValues[] = {
    /* VrSettingDroop */ VR_AUTO_DROOP,
    /* 1, 2: unused */ VR_AUTO_ZERO, VR_AUTO_ZERO,
    /* VrSettingCurrentLimit */ VR_AUTO_ZERO,
    /* VrSettingSwitchFrequency */ VR_AUTO_ZERO,
    /* VrSettingOtLimit */ VR_AUTO_ZERO,
    /* VrSettingAuxCurrentLimit */ VR_AUTO_ZERO,
};
static_assert(sizeof(mVrAutoValues) == VrSettingAuxCurrentLimit + 1, "an automatic value for every setting");

// A user's auxiliary current limit only switches to the raised limit of its default.
struct VR_RAISED_LIMIT {
  UINT16 DefaultValue;
  UINT16 RaisedValue;
};
inline constexpr VR_RAISED_LIMIT mVrRaisedAuxLimits[] = {
    {5200, 5600},  // Vr0
    {600, 620},    // Vr1
};

// The value one word setting is given: the default when Value is automatic (AutoValue, which is
// mVrAutoValues[SettingId] in the sequences) or defaults are forced, the raised limit for a user's
// auxiliary current limit, else Value.
constexpr UINT16 VrSettingTarget(UINT8 SettingId, UINT16 Value, UINT16 AutoValue, UINT16 DefaultValue, BOOLEAN LoadDefaults) {
  UINT16 Target = Value;
  if (Value == AutoValue || LoadDefaults) {
    Target = DefaultValue;
  } else if (SettingId == VrSettingAuxCurrentLimit) {
    for (const VR_RAISED_LIMIT &Limit : mVrRaisedAuxLimits) {
      if (Limit.DefaultValue == DefaultValue) {
        Target = Limit.RaisedValue;
      }
    }
  }
  return Target;
}

// The value an extended update gives its register: the setup field's when it is set and defaults
// are not forced, else the built-in one (VR_EXT_LEAVE_ALONE: none, the register is left alone).
constexpr UINT32 VrExtTarget(UINT16 Value, UINT16 DefaultValue, BOOLEAN LoadDefaults) {
  return (Value != 0 && !LoadDefaults) ? Value : DefaultValue;
}

extern "C" {
// Decides between the settings and the defaults, reads Setup and programs Vr0, then Vr1. Returns
// the failure status of LocatePpi for the SMBus host, otherwise EFI_SUCCESS.
EFI_STATUS ConfigureVrsFromSetup(const EFI_PEI_SERVICES **PeiServices);
// Applies one word setting read-compare-write: the default when Value is automatic or defaults
// are forced, the raised limit for a user's auxiliary current limit, else Value.
VOID ApplyVrSetting(const SMBUS_HOST_PPI *SmbusHost, UINT8 SettingId, UINT8 SlaveAddress, UINT8 Command,
                    UINT16 Value, UINT16 AutoValue, UINT16 DefaultValue, BOOLEAN LoadDefaults);
}
