// Setup-driven programming of Vr0 and Vr1. The defaults decision (boot mode, the RTC power-loss
// bit, the variable read) yields LoadDefaults; then each answering regulator runs its sequence
// of steps below, in order. Every setting, page selection and extended update reads first and
// writes only on a difference; the MFR_EXT_ENABLE and VOUT_MAX writes are made on every run.
#include "SetupProgramming.h"

#include "Library/BaseMemLib.h"
#include "Library/CpuPrimitives.h"
#include "Library/IoDelayLib.h"
#include "Library/ModuleGuids.h"
#include "Library/PpiPointer.h"
#include "PmbusTransport.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"
#include "VrConfigPei.h"

namespace {

constexpr VR_PROGRAM_STEP SelectPage(UINT8 Page) { return {VrStepSelectPage, 0, 0, 0, Page, 0}; }
constexpr VR_PROGRAM_STEP CloseExtWindow() { return {VrStepCloseExtWindow, 0, 0, 0, PMBUS_MFR_EXT_ENABLE, 0}; }
constexpr VR_PROGRAM_STEP Setting(VR_SETTING_ID Id, UINT8 Command, UINT8 Field, UINT16 DefaultValue) {
  return {VrStepSetting, Id, Field, 0, Command, DefaultValue};
}
constexpr VR_PROGRAM_STEP ControlMode(UINT8 Mode, UINT8 Param) { return {VrStepControlMode, 0, Mode, Param, 0, 0}; }
constexpr VR_PROGRAM_STEP ExtUpdate(UINT16 Address, UINT8 Field, UINT16 DefaultValue) {
  return {VrStepExtUpdate, 0, Field, 0, Address, DefaultValue};
}
constexpr VR_PROGRAM_STEP FixedWrite(UINT8 Command, UINT16 Value) {
  return {VrStepFixedWrite, 0, 0, 0, Command, Value};
}

// Vr0 (0xC0), page 0 only.
constexpr VR_PROGRAM_STEP mVr0Program[] = {
    SelectPage(0),
    CloseExtWindow(),
    Setting(VrSettingDroop, PMBUS_VOUT_DROOP, VR_SETUP_FIELD_OF(Vr0Droop), 120),
    ControlMode(VR_SETUP_FIELD_OF(Vr0ControlMode), VR_SETUP_FIELD_OF(Vr0ControlValue)),
    ExtUpdate(VR0_EXT_REG_EA3C, VR_SETUP_FIELD_OF(Vr0RegEA3C), 400),
    Setting(VrSettingCurrentLimit, PMBUS_IOUT_OC_FAULT_LIMIT, VR_SETUP_FIELD_OF(Vr0OcLimit), 5500),
    Setting(VrSettingAuxCurrentLimit, PMBUS_MFR_CURRENT_LIMIT_AUX, VR_SETUP_FIELD_OF(Vr0OcLimit), 5200),
    Setting(VrSettingSwitchFrequency, PMBUS_FREQUENCY_SWITCH, VR_SETUP_FIELD_OF(Vr0SwitchFrequency), 500),
    Setting(VrSettingOtLimit, PMBUS_OT_FAULT_LIMIT, VR_SETUP_FIELD_OF(Vr0OtLimit), 125),
    ExtUpdate(VR0_EXT_REG_E422, VR_SETUP_FIELD_OF(Vr0RegE422), VR_EXT_LEAVE_ALONE),
    FixedWrite(PMBUS_VOUT_MAX, 2300),
};

// Vr1 (0xC6): page 0 (checked twice), then the second droop on page 1, VOUT_MAX on pages 1 and 2.
constexpr VR_PROGRAM_STEP mVr1Program[] = {
    SelectPage(0),
    CloseExtWindow(),
    SelectPage(0),
    Setting(VrSettingDroop, PMBUS_VOUT_DROOP, VR_SETUP_FIELD_OF(Vr1Droop), 430),
    ExtUpdate(VR1_EXT_REG_EA43, VR_SETUP_FIELD_OF(Vr1RegEA43), 400),
    Setting(VrSettingCurrentLimit, PMBUS_IOUT_OC_FAULT_LIMIT, VR_SETUP_FIELD_OF(Vr1OcLimit), 650),
    Setting(VrSettingAuxCurrentLimit, PMBUS_MFR_CURRENT_LIMIT_AUX, VR_SETUP_FIELD_OF(Vr1OcLimit), 600),
    Setting(VrSettingSwitchFrequency, PMBUS_FREQUENCY_SWITCH, VR_SETUP_FIELD_OF(Vr1SwitchFrequency), 650),
    Setting(VrSettingOtLimit, PMBUS_OT_FAULT_LIMIT, VR_SETUP_FIELD_OF(Vr1OtLimit), 125),
    FixedWrite(PMBUS_VOUT_MAX, 1550),
    SelectPage(1),
    Setting(VrSettingDroop, PMBUS_VOUT_DROOP, VR_SETUP_FIELD_OF(Vr1Page1Droop), 590),
    FixedWrite(PMBUS_VOUT_MAX, 2000),
    SelectPage(2),
    FixedWrite(PMBUS_VOUT_MAX, 2000),
};

#define VR_STEP_COUNT(Program) ((UINT8)(sizeof(Program) / sizeof((Program)[0])))

UINT16 ReadSetupField(const UINT8 *Record, UINT8 Field) {
  const UINT8 *Bytes = Record + VR_SETUP_FIELDS_START + (Field & VR_SETUP_FIELD_OFFSET_MASK);
  UINT16 Value = Bytes[0];
  if ((Field & VR_SETUP_FIELD_WORD) != 0) {
    Value = (UINT16)(Value | (Bytes[1] << 8));
  }
  return Value;
}

// Extended register Address := Target, written only when the value read differs. A target of
// VR_EXT_LEAVE_ALONE reads the register and writes nothing.
VOID UpdateVrExtRegister(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT16 Address, UINT32 Target) {
  UINT32 Current = 0;
  PmbusExtRead(SmbusHost, SlaveAddress, Address, &Current);
  if (Target != VR_EXT_LEAVE_ALONE && Current != Target) {
    PmbusExtWrite(SmbusHost, SlaveAddress, Address, Target);
  }
}

VOID ApplyVrExtAssignment(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, const VR_EXT_ASSIGNMENT &Assignment,
                          UINT32 ControlValue) {
  UpdateVrExtRegister(SmbusHost, SlaveAddress, Assignment.Address,
                      Assignment.UsesControlValue ? ControlValue : Assignment.Value);
}

// Kept out of line, so the step dispatch exists once however the loop around it is compiled.
__attribute__((noinline)) VOID RunVrStep(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress,
                                         const VR_PROGRAM_STEP &Step, const UINT8 *Record, BOOLEAN LoadDefaults) {
  switch (Step.Action) {
    case VrStepSelectPage:
      PmbusUpdate(SmbusHost, SlaveAddress, PMBUS_PAGE, 1, Step.Register);
      break;
    case VrStepCloseExtWindow: {
      UINT16 Enable = 0;
      PmbusRead(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_ENABLE, 1, &Enable, nullptr);
      PmbusWrite(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_ENABLE, 1, (UINT16)(Enable & ~MFR_EXT_ENABLE_WINDOW), nullptr);
      break;
    }
    case VrStepSetting:
      ApplyVrSetting(SmbusHost, Step.SettingId, SlaveAddress, (UINT8)Step.Register, ReadSetupField(Record, Step.Field),
                     mVrAutoValues[Step.SettingId], Step.Value, LoadDefaults);
      break;
    case VrStepControlMode: {
      // Applied from the record whatever LoadDefaults says; modes beyond the table touch nothing.
      const UINT16 Mode = ReadSetupField(Record, Step.Field);
      if (Mode < sizeof(mVr0ControlModes) / sizeof(mVr0ControlModes[0])) {
        const UINT32 ControlValue = VrControlModeValue(ReadSetupField(Record, Step.Param));
        ApplyVrExtAssignment(SmbusHost, SlaveAddress, mVr0ControlModes[Mode].First, ControlValue);
        ApplyVrExtAssignment(SmbusHost, SlaveAddress, mVr0ControlModes[Mode].Second, ControlValue);
      }
      break;
    }
    case VrStepExtUpdate:
      UpdateVrExtRegister(SmbusHost, SlaveAddress, Step.Register,
                          VrExtTarget(ReadSetupField(Record, Step.Field), Step.Value, LoadDefaults));
      break;
    case VrStepFixedWrite:
      PmbusWrite(SmbusHost, SlaveAddress, (UINT8)Step.Register, 2, Step.Value, nullptr);
      break;
  }
}

// Bit 7 of RTC byte 0x0E. One marked index write and one marked data read, each followed by the
// access delay; interrupts are left as they are.
inline __attribute__((always_inline)) BOOLEAN RtcReportsPowerLoss() {
  IoWrite8(RTC_ALIAS_INDEX_PORT, RTC_DIAGNOSTIC_STATUS);
  IoDelay(RTC_ACCESS_DELAY);
  const UINT8 Status = IoRead8(RTC_ALIAS_DATA_PORT);
  IoDelay(RTC_ACCESS_DELAY);
  return (Status & RTC_DIAGNOSTIC_POWER_LOST) != 0;
}

}  // namespace

constexpr VR_CONTROL_MODE mVr0ControlModes[3] = {
    /* 0 */ {{VR0_EXT_MODE_CONTROL, FALSE, 0x80000000}, {VR0_EXT_MODE_PARAMETER, FALSE, 0x00000008}},
    /* 1 */ {{VR0_EXT_MODE_PARAMETER, TRUE, 0}, {VR0_EXT_MODE_CONTROL, FALSE, 0x80003800}},
    /* 2 */ {{VR0_EXT_MODE_CONTROL, FALSE, 0x80000000}, {VR0_EXT_MODE_PARAMETER, FALSE, 0x0007C008}},
};

constexpr VR_PROGRAM mVrPrograms[2] = {
    {VR0_SLAVE_ADDRESS, VR_STEP_COUNT(mVr0Program), mVr0Program},
    {VR1_SLAVE_ADDRESS, VR_STEP_COUNT(mVr1Program), mVr1Program},
};

static_assert(VrControlModeValue(0) == 0x0407C008, "built-in mode-1 value");
static_assert(VrControlModeValue(100) == 0x0407C008, "100 gives the built-in quotient");
static_assert(VrControlModeValue(1) == 0x04000008, "1 gives quotient 0");

extern "C" VOID ApplyVrSetting(const SMBUS_HOST_PPI *SmbusHost, UINT8 SettingId, UINT8 SlaveAddress, UINT8 Command,
                               UINT16 Value, UINT16 AutoValue, UINT16 DefaultValue, BOOLEAN LoadDefaults) {
  PmbusUpdate(SmbusHost, SlaveAddress, Command, 2, VrSettingTarget(SettingId, Value, AutoValue, DefaultValue, LoadDefaults));
}

extern "C" EFI_STATUS ConfigureVrsFromSetup(const EFI_PEI_SERVICES **PeiServices) {
  SETUP_DATA Setup;
  ZeroMem(&Setup, sizeof(Setup));
  UINTN SetupSize = SETUP_DATA_SIZE;
  BOOLEAN LoadDefaults = FALSE;

  const SMBUS_HOST_PPI *SmbusHost;
  EFI_STATUS Status = PmbusLocateHost(PeiServices, &SmbusHost);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Status = (*PeiServices)->GetBootMode(PeiServices, &BootMode);
  if (EFI_ERROR(Status) || BootMode == BOOT_WITH_DEFAULT_SETTINGS) {
    LoadDefaults = TRUE;
  } else if (RtcReportsPowerLoss()) {
    LoadDefaults = TRUE;
  }

  // The record is read even when defaults are already forced: the control mode still applies.
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
  Status = (*PeiServices)->LocatePpi(PeiServices, &kEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, PpiOut(&Variables));
  if (EFI_ERROR(Status)) {
    LoadDefaults = TRUE;
  } else {
    Status = Variables->GetVariable(Variables, kSetupVariableName, &kSetupVariableGuid, nullptr, &SetupSize, &Setup);
    if (EFI_ERROR(Status)) {
      LoadDefaults = TRUE;
    }
  }

  for (const VR_PROGRAM &Program : mVrPrograms) {
    if (PmbusDeviceReady(SmbusHost, Program.SlaveAddress) != EFI_SUCCESS) {
      continue;
    }
    for (UINT8 Index = 0; Index < Program.StepCount; Index++) {
      RunVrStep(SmbusHost, Program.SlaveAddress, Program.Steps[Index], (const UINT8 *)&Setup, LoadDefaults);
    }
  }
  return EFI_SUCCESS;
}
