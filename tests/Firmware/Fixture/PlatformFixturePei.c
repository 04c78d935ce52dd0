/* The platform around the two modules on the emulated q35 machine, as a platform's own PEIM
 * would provide it, for the board a scenario describes: an SMBus host with models of the board's
 * regulators and clock generator behind it (registers, pages, banks, block transfers, the
 * extended-register window, and the scenario's plan of failing transfers), the scenario's CMOS
 * bytes, HOBs and boot mode, and the platform's calls of SetRailVoltage, ProgramClockFrequencies
 * and ProgramSpreadSpectrum once the two PPIs are installed. The host is offered as the board
 * says: as SMBUS_HOST_PPI, or as the standard EFI_PEI_SMBUS2_PPI of a platform that has the
 * SMBus bridge install SMBUS_HOST_PPI over it.
 *
 * The board comes from QEMU's firmware configuration device (Tools/peisim/FixtureBoardFormat.h). The fixture is
 * dispatched after memory, from a copy the core relocates; its board state lives at a fixed
 * address of RAM, which a platform reset leaves as it is: a boot that finds it there is the boot
 * after a reset, and keeps the devices' registers (and the CMOS bytes, which the RTCs keep).
 *
 * Everything it sees is written as text lines to the debug console port 0x402:
 *   entry                                       the entry point runs (boot N: the Nth boot)
 *   CreateHob, SetBootMode, InstallPpi SMBUS_HOST_PPI|EFI_PEI_SMBUS2_PPI, NotifyPpi ... -> S
 *   smbus read|write addr=AA cmd=CC op=OO len=N data=BB BB ... -> S
 *                                               one transfer (data: the caller's buffer; through
 *                                               the standard PPI: AA the 8-bit write form of its
 *                                               7-bit address, OO the SMBUS_HOST_PPI code of its
 *                                               operation, N its length)
 *   SetRailVoltage -> S, ProgramClockFrequencies -> S, ProgramSpreadSpectrum -> S
 *   state power-on|end-of-pei|reset, then one line a device and a CMOS bank, then state end
 *                                               every register it holds: as the board starts,
 *                                               at End-of-PEI, and (in the boot after a reset)
 *                                               as the reset left them
 * with each status S as eight hex digits. Not shipped: kept with the firmware test. */
#include "PeiModulesBase/PiPei.h"
#include "Tools/peisim/FixtureBoardFormat.h"
#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Library/CpuPrimitives.h"
#include "Ppi/ClockGen.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "PeiModulesBase/Smbus2.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

#define FIXTURE_LOG_PORT 0x402
#define FW_CFG_SELECTOR_PORT 0x510
#define FW_CFG_DATA_PORT 0x511
#define FW_CFG_FILE_DIR 0x0019
#define FIXTURE_STATE_ADDRESS 0x00200000u
#define FIXTURE_STATE_MAGIC 0x53584650u /* "PFXS" */
#define FIXTURE_BOARD_MAX 0xF000
#define FIXTURE_DEVICES_MAX 8
#define FIXTURE_EXT_MAX 32
#define FIXTURE_FAULTS_MAX 32
#define FIXTURE_RECORDS_MAX 8
#define FIXTURE_CALLS_MAX 16
#define FIXTURE_SMBUS2_BLOCK_MAX 32 /* an SMBus block carries at most 32 bytes */

/* The CMOS as the modules reach it on this machine: RTC instances added at 0x72 (bytes 0x80-0xFF)
 * and 0x74 (bytes 0x00-0x7F); the first 14 bytes of each are its clock registers. */
#define CMOS_UPPER_INDEX_PORT 0x72
#define CMOS_LOWER_INDEX_PORT 0x74
#define CMOS_FIRST_RAM_BYTE 0x0E

/* Our board's register codes for the logic the models implement. */
#define PMBUS_PAGE 0x00
#define PMBUS_REVISION 0x98
#define VR_MFR_EXT_DATA 0xC5
#define VR_MFR_EXT_ADDRESS 0xC7
#define VR_MFR_EXT_ENABLE 0xF3
#define VR_EXT_WINDOW_OPEN 0x01
#define CLK_BANK_SELECT 0xFD
#define CLK_ID 0x00
#define CLK_BANK_COUNT 3
#define CLK_CLOCK1_DIVIDER 0xE0
#define CLK_CLOCK2_DIVIDER 0xF0
#define CLK_SPREAD_CONTROL 0xC1
#define CLK_SPREAD_AMOUNT_LOW 0xC2
#define CLK_SPREAD_AMOUNT_HIGH 0xC3

typedef struct {
  UINT32 Address;
  UINT32 Value;
} FIXTURE_EXT;

typedef struct {
  UINT8 Address;
  UINT8 Kind;
  UINT32 At; /* offset of the device's body in the board */
  UINT32 ExtCount;
  FIXTURE_EXT Ext[FIXTURE_EXT_MAX];
} FIXTURE_DEVICE;

typedef struct {
  UINT32 At;
  UINT32 Seen;
} FIXTURE_FAULT;

/* Everything the fixture keeps, at FIXTURE_STATE_ADDRESS: the board as read (whose register values
 * the models change in place) and where its parts are. */
typedef struct {
  UINT32 Magic;
  UINT32 Boot;
  UINT32 Length;
  UINT32 DeviceCount, FaultCount, CmosAt, HobCount, HobAt, RecordCount, CallCount, CallAt;
  UINT32 SmbusPpi; /* FIXTURE_SMBUS_HOST_PPI or FIXTURE_SMBUS2_PPI */
  UINT32 NoBoard; /* no board given: the machine with nothing fitted (below) */
  UINT32 RecordAt[FIXTURE_RECORDS_MAX];
  FIXTURE_DEVICE Devices[FIXTURE_DEVICES_MAX];
  FIXTURE_FAULT Faults[FIXTURE_FAULTS_MAX];
  UINT8 Board[FIXTURE_BOARD_MAX];
  UINT8 Fresh[FIXTURE_BOARD_MAX]; /* the board as read again in a boot after a reset */
} FIXTURE_STATE;

#define STATE ((FIXTURE_STATE *)FIXTURE_STATE_ADDRESS)

static const EFI_GUID mSmbusHostPpiGuid = SMBUS_HOST_PPI_GUID;
static const EFI_GUID mSmbus2PpiGuid = EFI_PEI_SMBUS2_PPI_GUID;
static const EFI_GUID mVrVoltagePpiGuid = VR_VOLTAGE_PPI_GUID;
static const EFI_GUID mClockGenPpiGuid = CLOCK_GEN_PPI_GUID;
static const EFI_GUID mEndOfPeiGuid = EFI_END_OF_PEI_SIGNAL_PPI_GUID;
static const char mBoardFileName[] = "opt/peisim/board";

/* The log texts, as named constant arrays (no string-literal sections in the image). */
static const char mTextArrow[] = " -> ";
static const char mTextSmbus[] = "smbus ";
static const char mTextAddr[] = " addr=";
static const char mTextCmd[] = " cmd=";
static const char mTextOp[] = " op=";
static const char mTextLen[] = " len=";
static const char mTextData[] = " data=";
static const char mTextEmpty[] = "";
static const char mTextRead[] = "read";
static const char mTextWrite[] = "write";
static const char mTextSetRailVoltage[] = "SetRailVoltage";
static const char mTextProgramClockFrequencies[] = "ProgramClockFrequencies";
static const char mTextProgramSpreadSpectrum[] = "ProgramSpreadSpectrum";
static const char mTextEntry[] = "entry boot ";
static const char mTextNoBoard[] = "board missing or malformed: no devices, every transfer fails\n";
static const char mTextCreateHobDefault[] = "CreateHob CLOCK_STATE_HOB";
static const char mTextCreateHob[] = "CreateHob";
static const char mTextSetBootMode[] = "SetBootMode";
static const char mTextInstallPpi[] = "InstallPpi SMBUS_HOST_PPI";
static const char mTextInstallSmbus2[] = "InstallPpi EFI_PEI_SMBUS2_PPI";
static const char mTextNotifyPpi[] = "NotifyPpi CLOCK_GEN_PPI EFI_END_OF_PEI_SIGNAL_PPI";
static const char mTextLocateVr[] = "LocatePpi VR_VOLTAGE_PPI";
static const char mTextState[] = "state ";
static const char mTextEndOfPei[] = "end-of-pei\n";
static const char mTextPowerOn[] = "power-on\n";
static const char mTextReset[] = "reset\n";
static const char mTextStateEnd[] = "state end\n";
static const char mTextRegulator[] = "regulator ";
static const char mTextClock[] = "clock ";
static const char mTextCmos[] = "cmos ";
static const char mTextExt[] = " ext";

static void LogChar(char C) { IoWrite8(FIXTURE_LOG_PORT, (UINT8)C); }

static void LogText(const char *Text) {
  while (*Text != 0) LogChar(*Text++);
}

static void LogHex(UINT32 Value, unsigned Digits) {
  static const char Hex[] = "0123456789ABCDEF";
  while (Digits-- > 0) LogChar(Hex[(Value >> (4 * Digits)) & 0xF]);
}

static void LogStatus(const char *What, EFI_STATUS Status) {
  LogText(What);
  LogText(mTextArrow);
  LogHex((UINT32)Status, 8);
  LogChar('\n');
}

/* The 16-bit selector write of the configuration device (the primitives have byte and dword only). */
static void FwCfgSelect(UINT16 Key) { __asm__ volatile("outw %0, %1" : : "a"(Key), "Nd"((UINT16)FW_CFG_SELECTOR_PORT)); }

static UINT32 FwCfgReadBig(unsigned Bytes) {
  UINT32 Value = 0;
  while (Bytes-- > 0) Value = (Value << 8) | IoRead8(FW_CFG_DATA_PORT);
  return Value;
}

/* Reads the board file into `Into`; its length, or 0 when it is not there. */
static UINT32 ReadBoardFile(UINT8 *Into) {
  UINT32 Count, Index, Size, Key, Pos, Matched;
  FwCfgSelect(FW_CFG_FILE_DIR);
  Count = FwCfgReadBig(4);
  for (Index = 0; Index < Count && Index < 4096; Index++) {
    Size = FwCfgReadBig(4);
    Key = FwCfgReadBig(2);
    (void)FwCfgReadBig(2);
    Matched = 1;
    for (Pos = 0; Pos < 56; Pos++) {
      UINT8 C = IoRead8(FW_CFG_DATA_PORT);
      if (Pos < sizeof(mBoardFileName) && C != (UINT8)mBoardFileName[Pos]) Matched = 0;
    }
    if (Matched && Size <= FIXTURE_BOARD_MAX) {
      FwCfgSelect((UINT16)Key);
      for (Pos = 0; Pos < Size; Pos++) Into[Pos] = IoRead8(FW_CFG_DATA_PORT);
      return Size;
    }
  }
  return 0;
}

static UINT32 Get8(UINT32 At) { return STATE->Board[At]; }
static UINT32 Get16(UINT32 At) { return Get8(At) | (Get8(At + 1) << 8); }
static UINT32 Get32(UINT32 At) { return Get16(At) | (Get16(At + 2) << 16); }
static void Put16(UINT32 At, UINT32 Value) {
  STATE->Board[At] = (UINT8)Value;
  STATE->Board[At + 1] = (UINT8)(Value >> 8);
}

/* A regulator's body: its fields by offset. */
#define VR_PAGE_COUNT(d) ((d)->At)
#define VR_PAGE(d) ((d)->At + 1)
#define VR_REVISION(d) ((d)->At + 2)
#define VR_EXT_ENABLE(d) ((d)->At + 3)
#define VR_EXT_ADDRESS(d) ((d)->At + 4)
#define VR_REG_COUNT(d) ((d)->At + 6)
#define VR_EXT_COUNT(d) ((d)->At + 7)
#define VR_REGS(d) ((d)->At + 8)
#define VR_VALUES(d) (VR_REGS(d) + 3 * Get8(VR_REG_COUNT(d)))
#define VR_EXTS(d) (VR_VALUES(d) + 2 * Get8(VR_PAGE_COUNT(d)) * Get8(VR_REG_COUNT(d)))
#define VR_END(d) (VR_EXTS(d) + 6 * Get8(VR_EXT_COUNT(d)))
/* A clock generator's body. */
#define CLK_BANK(d) ((d)->At)
#define CLK_ID_AT(d) ((d)->At + 1)
#define CLK_DIVIDER(d, n) ((d)->At + 3 + 8 * ((n) - 1))
#define CLK_SPREAD(d) ((d)->At + 19)
#define CLK_AMOUNT(d) ((d)->At + 20)
#define CLK_END(d) ((d)->At + 22)

/* Lays out the board read into the state: where each part starts. FALSE when it is malformed. */
static BOOLEAN ParseBoard(UINT32 Length) {
  UINT32 At = 12, Index, Count;
  FIXTURE_STATE *S = STATE;
  if (Length < 12 || Get32(0) != 0x42584650u || Get16(4) != FIXTURE_BOARD_VERSION || Get16(6) != Length) return FALSE;
  S->Length = Length;
  S->DeviceCount = Get8(At++);
  if (S->DeviceCount > FIXTURE_DEVICES_MAX) return FALSE;
  for (Index = 0; Index < S->DeviceCount; Index++) {
    FIXTURE_DEVICE *D = &S->Devices[Index];
    D->Address = (UINT8)Get8(At);
    D->Kind = (UINT8)Get8(At + 1);
    D->At = At + 2;
    D->ExtCount = 0;
    if (D->Kind == FIXTURE_KIND_REGULATOR) {
      if (Get8(VR_PAGE_COUNT(D)) == 0 || Get8(VR_EXT_COUNT(D)) > FIXTURE_EXT_MAX) return FALSE;
      At = VR_END(D);
    } else if (D->Kind == FIXTURE_KIND_CLOCK) {
      At = CLK_END(D);
    } else {
      return FALSE;
    }
    if (At > Length) return FALSE;
  }
  S->FaultCount = Get8(At++);
  if (S->FaultCount > FIXTURE_FAULTS_MAX) return FALSE;
  for (Index = 0; Index < S->FaultCount; Index++) {
    S->Faults[Index].At = At;
    At += 11 + Get8(At + 10);
    if (At > Length) return FALSE;
  }
  S->CmosAt = At;
  At += 256;
  S->HobCount = Get8(At++);
  S->HobAt = At;
  for (Index = 0; Index < S->HobCount && At <= Length; Index++) At += 2 + Get16(At);
  S->RecordCount = Get8(At++);
  if (S->RecordCount > FIXTURE_RECORDS_MAX) return FALSE;
  for (Index = 0; Index < S->RecordCount && At <= Length; Index++) {
    S->RecordAt[Index] = At + 2;
    At += 2 + Get16(At);
  }
  Count = Get8(At++);
  if (Count > FIXTURE_CALLS_MAX) return FALSE;
  S->CallCount = Count;
  S->CallAt = At;
  At += 10 * Count;
  if (At + 1 != Length) return FALSE;
  S->SmbusPpi = Get8(At);
  return S->SmbusPpi == FIXTURE_SMBUS_HOST_PPI || S->SmbusPpi == FIXTURE_SMBUS2_PPI;
}

/* What the platform builds anew in every boot: its records as the board gives them. (The fault
 * plan's counts go on: an occurrence counts over all the boots.) */
static void StartBoot(void) {
  UINT32 Index, Byte;
  if (ReadBoardFile(STATE->Fresh) == STATE->Length)
    for (Index = 0; Index < STATE->RecordCount; Index++)
      for (Byte = 0; Byte < Get16(STATE->RecordAt[Index] - 2); Byte++)
        STATE->Board[STATE->RecordAt[Index] + Byte] = STATE->Fresh[STATE->RecordAt[Index] + Byte];
}

/* The power-on state of the devices: the extended registers as listed. */
static void PowerOnDevices(void) {
  UINT32 Index, E;
  for (Index = 0; Index < STATE->DeviceCount; Index++) {
    FIXTURE_DEVICE *D = &STATE->Devices[Index];
    if (D->Kind != FIXTURE_KIND_REGULATOR) continue;
    D->ExtCount = Get8(VR_EXT_COUNT(D));
    for (E = 0; E < D->ExtCount; E++) {
      D->Ext[E].Address = Get16(VR_EXTS(D) + 6 * E);
      D->Ext[E].Value = Get32(VR_EXTS(D) + 6 * E + 2);
    }
  }
  for (Index = 0; Index < STATE->FaultCount; Index++) STATE->Faults[Index].Seen = 0;
}

static FIXTURE_DEVICE *DeviceAt(UINTN Address) {
  UINT32 Index;
  for (Index = 0; Index < STATE->DeviceCount; Index++)
    if (STATE->Devices[Index].Address == Address) return &STATE->Devices[Index];
  return NULL;
}

/* ---- The regulator: PAGE, per-page registers, and the extended-register window. ---- */

static UINT32 *ExtSlot(FIXTURE_DEVICE *D, UINT32 Address, BOOLEAN Create) {
  UINT32 E, Pos;
  for (E = 0; E < D->ExtCount; E++)
    if (D->Ext[E].Address == Address) return &D->Ext[E].Value;
  if (!Create || D->ExtCount == FIXTURE_EXT_MAX) return NULL;
  /* Kept in address order, as the board lists them. */
  for (Pos = D->ExtCount; Pos > 0 && D->Ext[Pos - 1].Address > Address; Pos--) D->Ext[Pos] = D->Ext[Pos - 1];
  D->Ext[Pos].Address = Address;
  D->Ext[Pos].Value = 0;
  D->ExtCount++;
  return &D->Ext[Pos].Value;
}

/* The value slot of register `Code` in the current page, or 0 when the regulator has no such register. */
static UINT32 RegulatorSlot(FIXTURE_DEVICE *D, UINT32 Code, UINT32 *Width) {
  UINT32 Count = Get8(VR_REG_COUNT(D)), Index, Page;
  for (Index = 0; Index < Count; Index++) {
    UINT32 R = VR_REGS(D) + 3 * Index;
    if (Get8(R) != Code) continue;
    Page = Get8(R + 2) ? Get8(VR_PAGE(D)) % Get8(VR_PAGE_COUNT(D)) : 0;
    *Width = Get8(R + 1);
    return VR_VALUES(D) + 2 * (Page * Count + Index);
  }
  return 0;
}

static void FillBytes(UINT8 *Data, UINTN Length, UINT32 Value, UINT32 Width) {
  UINTN Index;
  for (Index = 0; Index < Length; Index++) Data[Index] = Index < Width ? (UINT8)(Value >> (8 * Index)) : 0xFF;
}

static BOOLEAN RegulatorRead(FIXTURE_DEVICE *D, UINT32 Command, UINT8 *Data, UINTN Length) {
  UINT32 Width, Slot;
  UINT32 *Ext;
  switch (Command) {
    case VR_MFR_EXT_ENABLE: FillBytes(Data, Length, Get8(VR_EXT_ENABLE(D)), 1); return TRUE;
    case VR_MFR_EXT_ADDRESS: FillBytes(Data, Length, Get16(VR_EXT_ADDRESS(D)), 2); return TRUE;
    case VR_MFR_EXT_DATA:
      if ((Get8(VR_EXT_ENABLE(D)) & VR_EXT_WINDOW_OPEN) == 0) return FALSE;
      Ext = ExtSlot(D, Get16(VR_EXT_ADDRESS(D)), FALSE);
      FillBytes(Data, Length, Ext != NULL ? *Ext : 0, 4);
      return TRUE;
    case PMBUS_PAGE: FillBytes(Data, Length, Get8(VR_PAGE(D)), 1); return TRUE;
    case PMBUS_REVISION: FillBytes(Data, Length, Get8(VR_REVISION(D)), 1); return TRUE;
    default:
      Slot = RegulatorSlot(D, Command, &Width);
      if (Slot == 0) return FALSE; /* unsupported command: NACK */
      FillBytes(Data, Length, Get16(Slot), Width);
      return TRUE;
  }
}

static BOOLEAN RegulatorWrite(FIXTURE_DEVICE *D, UINT32 Command, const UINT8 *Data, UINTN Length) {
  UINT32 Width, Slot;
  UINT32 *Ext;
  switch (Command) {
    case PMBUS_REVISION: return FALSE; /* read-only */
    case VR_MFR_EXT_ENABLE:
      if (Length != 1) return FALSE;
      STATE->Board[VR_EXT_ENABLE(D)] = Data[0];
      return TRUE;
    case VR_MFR_EXT_ADDRESS:
      if (Length != 2) return FALSE;
      Put16(VR_EXT_ADDRESS(D), Data[0] | (Data[1] << 8));
      return TRUE;
    case VR_MFR_EXT_DATA:
      if (Length != 4 || (Get8(VR_EXT_ENABLE(D)) & VR_EXT_WINDOW_OPEN) == 0) return FALSE;
      Ext = ExtSlot(D, Get16(VR_EXT_ADDRESS(D)), TRUE);
      if (Ext == NULL) return FALSE;
      *Ext = (UINT32)Data[0] | ((UINT32)Data[1] << 8) | ((UINT32)Data[2] << 16) | ((UINT32)Data[3] << 24);
      return TRUE;
    case PMBUS_PAGE:
      if (Length != 1 || Data[0] >= Get8(VR_PAGE_COUNT(D))) return FALSE; /* invalid page: data fault */
      STATE->Board[VR_PAGE(D)] = Data[0];
      return TRUE;
    default:
      Slot = RegulatorSlot(D, Command, &Width);
      if (Slot == 0 || Length != Width) return FALSE;
      Put16(Slot, Width == 1 ? Data[0] : (UINT32)(Data[0] | (Data[1] << 8)));
      return TRUE;
  }
}

/* ---- The clock generator: a bank select that works in any bank, three banks of byte registers. ---- */

static UINT32 ClockRegister(FIXTURE_DEVICE *D, UINT32 Command) {
  if (Command == CLK_BANK_SELECT) return CLK_BANK(D);
  switch (Get8(CLK_BANK(D))) {
    case 1:
      if (Command >= CLK_CLOCK1_DIVIDER && Command < CLK_CLOCK1_DIVIDER + 8) return CLK_DIVIDER(D, 1) + Command - CLK_CLOCK1_DIVIDER;
      if (Command >= CLK_CLOCK2_DIVIDER && Command < CLK_CLOCK2_DIVIDER + 8) return CLK_DIVIDER(D, 2) + Command - CLK_CLOCK2_DIVIDER;
      return 0;
    case 2:
      if (Command == CLK_SPREAD_CONTROL) return CLK_SPREAD(D);
      if (Command == CLK_SPREAD_AMOUNT_LOW) return CLK_AMOUNT(D);
      if (Command == CLK_SPREAD_AMOUNT_HIGH) return CLK_AMOUNT(D) + 1;
      return 0;
    default: return 0;
  }
}

static BOOLEAN ClockRead(FIXTURE_DEVICE *D, UINT32 Command, UINT8 *Data, UINTN Length) {
  UINT32 At;
  if (Get8(CLK_BANK(D)) == 0 && Command == CLK_ID) {
    if (Length != 2) return FALSE;
    Data[0] = (UINT8)Get8(CLK_ID_AT(D));
    Data[1] = (UINT8)Get8(CLK_ID_AT(D) + 1);
    return TRUE;
  }
  At = ClockRegister(D, Command);
  if (At == 0 || Length != 1) return FALSE;
  Data[0] = (UINT8)Get8(At);
  return TRUE;
}

static BOOLEAN ClockWrite(FIXTURE_DEVICE *D, UINT32 Command, const UINT8 *Data, UINTN Length) {
  UINT32 At;
  if (Length != 1) return FALSE;
  if (Command == CLK_BANK_SELECT && Data[0] >= CLK_BANK_COUNT) return FALSE;
  At = ClockRegister(D, Command);
  if (At == 0) return FALSE;
  STATE->Board[At] = Data[0];
  return TRUE;
}

static BOOLEAN DeviceTransfer(FIXTURE_DEVICE *D, BOOLEAN Read, UINT32 Command, UINT8 *Data, UINTN Length) {
  if (D->Kind == FIXTURE_KIND_REGULATOR)
    return Read ? RegulatorRead(D, Command, Data, Length) : RegulatorWrite(D, Command, Data, Length);
  return Read ? ClockRead(D, Command, Data, Length) : ClockWrite(D, Command, Data, Length);
}

/* ---- The host: operation codes, the fault plan, the devices by address. ---- */

/* The fault that fails this transfer (every matching fault counts it), or 0. */
static UINT32 MatchFault(UINTN Address, UINTN Command, UINTN Operation) {
  UINT32 Index, Hit = 0;
  for (Index = 0; Index < STATE->FaultCount; Index++) {
    FIXTURE_FAULT *F = &STATE->Faults[Index];
    UINT32 Flags = Get8(F->At), Occurrence = Get16(F->At + 4);
    if ((Flags & FIXTURE_FAULT_ADDRESS) && Get8(F->At + 1) != Address) continue;
    if ((Flags & FIXTURE_FAULT_COMMAND) && Get8(F->At + 2) != Command) continue;
    if ((Flags & FIXTURE_FAULT_OPERATION) && Get8(F->At + 3) != Operation) continue;
    F->Seen++;
    if (Hit == 0 && (Occurrence == 0 || Occurrence == F->Seen)) Hit = F->At;
  }
  return Hit;
}

static void LogTransfer(BOOLEAN Read, UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN Size, const UINT8 *Data,
                        UINTN Count, EFI_STATUS Status) {
  UINTN Index;
  LogText(mTextSmbus);
  LogText(Read ? mTextRead : mTextWrite);
  LogText(mTextAddr);
  LogHex((UINT32)SlaveAddress, 2);
  LogText(mTextCmd);
  LogHex((UINT32)Command, 2);
  LogText(mTextOp);
  LogHex((UINT32)Operation, 2);
  LogText(mTextLen);
  LogHex((UINT32)Size, 2);
  LogText(mTextData);
  for (Index = 0; Index < Count; Index++) {
    if (Index != 0) LogChar(' ');
    LogHex(Data[Index], 2);
  }
  LogStatus(mTextEmpty, Status);
}

static EFI_STATUS Transfer(BOOLEAN Read, UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length, VOID *Buffer) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  UINT8 Data[256];
  UINTN Count = 0, Index, Size = Length != NULL ? (*Length & 0xFF) : 0;
  BOOLEAN ReadOperation = Operation == SMBUS_READ_BYTE || Operation == SMBUS_READ_WORD || Operation == SMBUS_READ_BLOCK;
  EFI_STATUS Status;
  UINT32 Fault;
  FIXTURE_DEVICE *Device;
  if (Operation == SMBUS_READ_BYTE || Operation == SMBUS_WRITE_BYTE) Count = 1;
  else if (Operation == SMBUS_READ_WORD || Operation == SMBUS_WRITE_WORD) Count = 2;
  else if (Operation == SMBUS_READ_BLOCK || Operation == SMBUS_WRITE_BLOCK) Count = Size;
  if (Length == NULL || Buffer == NULL || Count == 0 || Read != ReadOperation) {
    Status = EFI_INVALID_PARAMETER;
    Count = 0;
  } else {
    for (Index = 0; Index < Count; Index++) Data[Index] = Bytes[Index];
    Fault = MatchFault(SlaveAddress, Command, Operation);
    Device = DeviceAt(SlaveAddress);
    if (Fault != 0) {
      Status = (EFI_STATUS)Get32(Fault + 6);
      if (Read) {
        for (Index = 0; Index < Count && Index < Get8(Fault + 10); Index++) Data[Index] = (UINT8)Get8(Fault + 11 + Index);
      } else if ((Get8(Fault) & FIXTURE_FAULT_REACHES_DEVICE) && Device != NULL) {
        (void)DeviceTransfer(Device, FALSE, (UINT32)Command, Data, Count);
      }
    } else if (Device == NULL) {
      Status = EFI_DEVICE_ERROR; /* no acknowledge */
    } else {
      Status = DeviceTransfer(Device, Read, (UINT32)Command, Data, Count) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
    if (Read)
      for (Index = 0; Index < Count; Index++) Bytes[Index] = Data[Index];
  }
  LogTransfer(Read, SlaveAddress, Command, Operation, Size, Data, Count, Status);
  return Status;
}

static EFI_STATUS EFIAPI FixtureSmbusRead(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length,
                                          VOID *Buffer) {
  return Transfer(TRUE, SlaveAddress, Command, Operation, Length, Buffer);
}

static EFI_STATUS EFIAPI FixtureSmbusWrite(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length,
                                           VOID *Buffer) {
  return Transfer(FALSE, SlaveAddress, Command, Operation, Length, Buffer);
}

static const SMBUS_HOST_PPI mSmbusHost = {NULL, NULL, FixtureSmbusRead, FixtureSmbusWrite};

static const EFI_PEI_PPI_DESCRIPTOR mSmbusHostDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&mSmbusHostPpiGuid,
    (VOID *)&mSmbusHost};

/* EFI_PEI_SMBUS2_PPI's Execute over the same host: the PI operations it performs (byte, word and
 * block reads and writes, a block of 1 to 32 bytes) as the host's operation codes, the 7-bit
 * address as the bus's 8-bit write form. An operation it does not perform, or a PEC, is
 * EFI_UNSUPPORTED; a missing length or buffer, or a length the operation does not move,
 * EFI_INVALID_PARAMETER: both logged without a transfer. */
static EFI_STATUS EFIAPI FixtureSmbus2Execute(CONST EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                                              BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
  static const UINT8 Codes[] = {0, 0, 0, 0, SMBUS_READ_BYTE, SMBUS_WRITE_BYTE, SMBUS_READ_WORD, SMBUS_WRITE_WORD,
                                SMBUS_READ_BLOCK, SMBUS_WRITE_BLOCK};
  UINTN Address = (UINTN)SlaveAddress.SmbusDeviceAddress << 1;
  UINT8 Code = (UINTN)Operation < sizeof(Codes) ? Codes[Operation] : 0;
  UINTN Size = Length != NULL ? *Length : 0;
  BOOLEAN Read = (Code & 0x80) != 0, Moves;
  EFI_STATUS Status;
  (VOID)This;
  if (Code == SMBUS_READ_BYTE || Code == SMBUS_WRITE_BYTE) Moves = Size == 1;
  else if (Code == SMBUS_READ_WORD || Code == SMBUS_WRITE_WORD) Moves = Size == 2;
  else Moves = Size >= 1 && Size <= FIXTURE_SMBUS2_BLOCK_MAX;
  if (Code == 0 || PecCheck) Status = EFI_UNSUPPORTED;
  else if (Length == NULL || Buffer == NULL || !Moves) Status = EFI_INVALID_PARAMETER;
  else return Transfer(Read, Address, Command, Code, Length, Buffer);
  LogTransfer(Read, Address, Command, Code, Size & 0xFF, NULL, 0, Status);
  return Status;
}

static EFI_STATUS EFIAPI FixtureSmbus2Unsupported(VOID) { return EFI_UNSUPPORTED; }

static const EFI_PEI_SMBUS2_PPI mSmbus2 = {FixtureSmbus2Execute, (VOID *)FixtureSmbus2Unsupported,
                                           (VOID *)FixtureSmbus2Unsupported, (VOID *)FixtureSmbus2Unsupported,
                                           {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}};

static const EFI_PEI_PPI_DESCRIPTOR mSmbus2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&mSmbus2PpiGuid, (VOID *)&mSmbus2};

/* ---- CMOS, and the state as text. ---- */

static void CmosWrite(UINT16 IndexPort, UINT8 Index, UINT8 Value) {
  IoWrite8(IndexPort, Index);
  IoWrite8((UINT16)(IndexPort + 1), Value);
}

static UINT8 CmosRead(UINT16 IndexPort, UINT8 Index) {
  IoWrite8(IndexPort, Index);
  return IoRead8((UINT16)(IndexPort + 1));
}

/* The scenario's CMOS bytes, into the RAM of both banks. */
static void WriteCmos(void) {
  UINT32 Index;
  for (Index = CMOS_FIRST_RAM_BYTE; Index < 0x80; Index++) {
    CmosWrite(CMOS_LOWER_INDEX_PORT, (UINT8)Index, (UINT8)Get8(STATE->CmosAt + Index));
    CmosWrite(CMOS_UPPER_INDEX_PORT, (UINT8)Index, (UINT8)Get8(STATE->CmosAt + 0x80 + Index));
  }
}

static void LogField(char Separator, UINT32 Value, unsigned Digits) {
  LogChar(Separator);
  LogHex(Value, Digits);
}

/* regulator AA PAGE REVISION EXT_ENABLE EXT_ADDRESS pages=N CODE:VALUE,... | ... ext ADDR:VALUE,...
 * clock AA BANK ID DIVIDER1 DIVIDER2 SPREAD_CONTROL SPREAD_AMOUNT
 * cmos 72|74 BYTE... (bytes 0x0E-0x7F of the bank's RTC: its RAM; 0x00-0x0D are its clock registers) */
static void LogState(const char *Why) {
  UINT32 Index, Page, R, E, Count, Pages, Byte;
  LogText(mTextState);
  LogText(Why);
  for (Index = 0; Index < STATE->DeviceCount; Index++) {
    FIXTURE_DEVICE *D = &STATE->Devices[Index];
    if (D->Kind == FIXTURE_KIND_REGULATOR) {
      LogText(mTextRegulator);
      LogHex(D->Address, 2);
      LogField(' ', Get8(VR_PAGE(D)), 2);
      LogField(' ', Get8(VR_REVISION(D)), 2);
      LogField(' ', Get8(VR_EXT_ENABLE(D)), 2);
      LogField(' ', Get16(VR_EXT_ADDRESS(D)), 4);
      Count = Get8(VR_REG_COUNT(D));
      Pages = Get8(VR_PAGE_COUNT(D));
      for (Page = 0; Page < Pages; Page++) {
        LogChar(' ');
        for (R = 0; R < Count; R++) {
          if (R != 0) LogChar(',');
          LogHex(Get8(VR_REGS(D) + 3 * R), 2);
          LogField(':', Get16(VR_VALUES(D) + 2 * (Page * Count + R)), 4);
        }
      }
      LogText(mTextExt);
      for (E = 0; E < D->ExtCount; E++) {
        LogChar(E == 0 ? ' ' : ',');
        LogHex(D->Ext[E].Address, 4);
        LogField(':', D->Ext[E].Value, 8);
      }
    } else {
      LogText(mTextClock);
      LogHex(D->Address, 2);
      LogField(' ', Get8(CLK_BANK(D)), 2);
      LogField(' ', Get16(CLK_ID_AT(D)), 4);
      LogChar(' ');
      for (Byte = 8; Byte-- > 0;) LogHex(Get8(CLK_DIVIDER(D, 1) + Byte), 2);
      LogChar(' ');
      for (Byte = 8; Byte-- > 0;) LogHex(Get8(CLK_DIVIDER(D, 2) + Byte), 2);
      LogField(' ', Get8(CLK_SPREAD(D)), 2);
      LogField(' ', Get16(CLK_AMOUNT(D)), 4);
    }
    LogChar('\n');
  }
  LogText(mTextCmos);
  LogHex(CMOS_LOWER_INDEX_PORT, 2);
  for (Byte = CMOS_FIRST_RAM_BYTE; Byte < 0x80; Byte++) LogField(' ', CmosRead(CMOS_LOWER_INDEX_PORT, (UINT8)Byte), 2);
  LogChar('\n');
  LogText(mTextCmos);
  LogHex(CMOS_UPPER_INDEX_PORT, 2);
  for (Byte = CMOS_FIRST_RAM_BYTE; Byte < 0x80; Byte++) LogField(' ', CmosRead(CMOS_UPPER_INDEX_PORT, (UINT8)Byte), 2);
  LogChar('\n');
  LogText(mTextStateEnd);
}

/* ---- The platform's calls, and End-of-PEI. ---- */

/* Without a board (a boot by hand, the source-level debugging session): the machine with nothing
 * fitted, a clock-state HOB at nominal clocks, and the platform's calls of 0x0100 on Vr0 page 0,
 * nominal clocks and spread off, as scenarios/ovmf-q35.json describes it. */
#define FIXTURE_NOMINAL_FREQUENCY 10000

static void HobWithoutBoard(const EFI_PEI_SERVICES **PeiServices) {
  static const EFI_GUID ClockStateHobGuid = CLOCK_STATE_HOB_GUID;
  CLOCK_STATE_HOB *Hob = NULL;
  UINT8 *Bytes;
  UINTN Index;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)sizeof(CLOCK_STATE_HOB),
                                                (VOID **)&Hob);
  LogStatus(mTextCreateHobDefault, Status);
  if (Status != EFI_SUCCESS || Hob == NULL) return;
  Hob->Header.Name = ClockStateHobGuid;
  Bytes = (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE);
  for (Index = 0; Index < sizeof(CLOCK_STATE_HOB) - sizeof(EFI_HOB_GUID_TYPE); Index++) Bytes[Index] = 0;
  Hob->ClockStateId = CLOCK_CONTROL_ID;
  Hob->Clock1Current = FIXTURE_NOMINAL_FREQUENCY;
  Hob->Clock2Current = FIXTURE_NOMINAL_FREQUENCY;
}

static void CallWithoutBoard(const EFI_PEI_SERVICES **Services, const CLOCK_GEN_PPI *Clock) {
  VR_VOLTAGE_PPI *Vr = NULL;
  SETUP_DATA Record;
  UINT8 *Bytes = (UINT8 *)&Record;
  UINTN Index;
  if ((*Services)->LocatePpi(Services, &mVrVoltagePpiGuid, 0, NULL, (VOID **)&Vr) == EFI_SUCCESS && Vr != NULL)
    LogStatus(mTextSetRailVoltage, Vr->SetRailVoltage(Vr, Services, 0xC0, 0, 0x0100, 0, 0));
  for (Index = 0; Index < sizeof(Record); Index++) Bytes[Index] = 0;
  Record.Clock1Frequency = FIXTURE_NOMINAL_FREQUENCY;
  Record.Clock2Frequency = FIXTURE_NOMINAL_FREQUENCY;
  LogStatus(mTextProgramClockFrequencies, Clock->ProgramClockFrequencies(Clock, Services, &Record));
  LogStatus(mTextProgramSpreadSpectrum, Clock->ProgramSpreadSpectrum(Clock, Services, &Record));
}

static EFI_STATUS EFIAPI FixtureOnClockGen(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                           VOID *Ppi) {
  const CLOCK_GEN_PPI *Clock = (const CLOCK_GEN_PPI *)Ppi;
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  VR_VOLTAGE_PPI *Vr = NULL;
  UINT32 Index, At;
  SETUP_DATA *Record;
  (VOID)NotifyDescriptor;
  if (STATE->NoBoard) {
    CallWithoutBoard(Services, Clock);
    return EFI_SUCCESS;
  }
  if (STATE->CallCount == 0) return EFI_SUCCESS;
  LogStatus(mTextLocateVr, (*Services)->LocatePpi(Services, &mVrVoltagePpiGuid, 0, NULL, (VOID **)&Vr));
  for (Index = 0; Index < STATE->CallCount; Index++) {
    At = STATE->CallAt + 10 * Index;
    Record = Get8(At + 9) < STATE->RecordCount ? (SETUP_DATA *)&STATE->Board[STATE->RecordAt[Get8(At + 9)]] : NULL;
    switch (Get8(At)) {
      case FIXTURE_CALL_SET_RAIL_VOLTAGE:
        if (Vr != NULL)
          LogStatus(mTextSetRailVoltage, Vr->SetRailVoltage(Vr, Services, (UINT8)Get8(At + 1), (UINT16)Get16(At + 2),
                                                            (UINT16)Get16(At + 4), (UINT8)Get8(At + 6),
                                                            (UINT16)Get16(At + 7)));
        break;
      case FIXTURE_CALL_PROGRAM_CLOCK_FREQUENCIES:
        LogStatus(mTextProgramClockFrequencies, Clock->ProgramClockFrequencies(Clock, Services, Record));
        break;
      case FIXTURE_CALL_PROGRAM_SPREAD_SPECTRUM:
        LogStatus(mTextProgramSpreadSpectrum, Clock->ProgramSpreadSpectrum(Clock, Services, Record));
        break;
      default: break;
    }
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI FixtureOnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                           VOID *Ppi) {
  (VOID)PeiServices;
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  LogState(mTextEndOfPei);
  return EFI_SUCCESS;
}

static const EFI_PEI_NOTIFY_DESCRIPTOR mNotifyList[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, (EFI_GUID *)&mClockGenPpiGuid, FixtureOnClockGen},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&mEndOfPeiGuid,
     FixtureOnEndOfPei},
};

static void MakeHobs(const EFI_PEI_SERVICES **PeiServices) {
  UINT32 Index, At = STATE->HobAt, Length, Byte;
  for (Index = 0; Index < STATE->HobCount; Index++, At += 2 + Length) {
    UINT8 *Hob = NULL;
    EFI_STATUS Status;
    Length = Get16(At);
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) continue;
    Status = (*PeiServices)->CreateHob(PeiServices, (UINT16)Get16(At + 2), (UINT16)Length, (VOID **)&Hob);
    LogStatus(mTextCreateHob, Status);
    if (Status != EFI_SUCCESS || Hob == NULL) continue;
    for (Byte = sizeof(EFI_HOB_GENERIC_HEADER); Byte < Length; Byte++) Hob[Byte] = (UINT8)Get8(At + 2 + Byte);
  }
}

EFI_STATUS EFIAPI PlatformFixtureEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_BOOT_MODE Mode = 0;
  BOOLEAN Ready;
  (VOID)FileHandle;
  if (STATE->Magic == FIXTURE_STATE_MAGIC && STATE->Length <= FIXTURE_BOARD_MAX && Get32(0) == 0x42584650u &&
      Get16(6) == STATE->Length) {
    /* The boot after a platform reset: the devices and CMOS keep what the last boot left. */
    STATE->Boot++;
    LogText(mTextEntry);
    LogHex(STATE->Boot, 2);
    LogChar('\n');
    LogState(mTextReset);
    StartBoot();
    Ready = TRUE;
  } else {
    STATE->Boot = 1;
    STATE->NoBoard = 0;
    LogText(mTextEntry);
    LogHex(STATE->Boot, 2);
    LogChar('\n');
    Ready = ParseBoard(ReadBoardFile(STATE->Board));
    if (Ready) {
      PowerOnDevices();
      WriteCmos();
      STATE->Magic = FIXTURE_STATE_MAGIC;
      LogState(mTextPowerOn);
    } else {
      LogText(mTextNoBoard);
      STATE->DeviceCount = STATE->FaultCount = STATE->HobCount = STATE->RecordCount = STATE->CallCount = 0;
      STATE->SmbusPpi = FIXTURE_SMBUS_HOST_PPI;
      STATE->NoBoard = 1;
      HobWithoutBoard(PeiServices);
    }
  }
  if (Ready) {
    MakeHobs(PeiServices);
    if ((*PeiServices)->GetBootMode(PeiServices, &Mode) == EFI_SUCCESS && Mode != Get32(8))
      LogStatus(mTextSetBootMode, (*PeiServices)->SetBootMode(PeiServices, Get32(8)));
  }
  /* On a platform with the standard PPI, the SMBus bridge's notification installs SMBUS_HOST_PPI
   * inside this InstallPpi, and the modules' SMBus-host callbacks run inside that. */
  if (STATE->SmbusPpi == FIXTURE_SMBUS2_PPI)
    LogStatus(mTextInstallSmbus2, (*PeiServices)->InstallPpi(PeiServices, &mSmbus2Descriptor));
  else
    LogStatus(mTextInstallPpi, (*PeiServices)->InstallPpi(PeiServices, &mSmbusHostDescriptor));
  /* Registered once the host is there: both PPIs are then installed, so the core calls back at once. */
  LogStatus(mTextNotifyPpi, (*PeiServices)->NotifyPpi(PeiServices, mNotifyList));
  return EFI_SUCCESS;
}
