#!/usr/bin/env python3
"""peisim observe on a firmware image made with Ffs insert: the account of the real boot, a trace
that `show` reads, and `diff` against the scenario the boot was given: the same (exit 0), while
another scenario's prediction differs (exit 1). With --bridge-scenario, a second firmware that
also holds the SMBus bridge boots that scenario (a platform with the standard SMBus PPI): its
diff is the same too, the modules' calls of the bridge's SMBUS_HOST_PPI being module code, not
calls of the firmware's. Bad input: one message, exit 2, nothing written.
Exit status 0 passed, 1 failed, 77 skipped (QEMU, gdb or the firmware missing)."""
import argparse
import os
import shutil
import subprocess
import sys

SKIP = 77
OVMF_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"


def run(command, timeout=400):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ffs", required=True)
    p.add_argument("--peisim", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--other-scenario", required=True)
    p.add_argument("--bridge-scenario")
    p.add_argument("--bridge-ffs")
    p.add_argument("files", nargs="+", help="the firmware files to insert")
    args = p.parse_args()
    if not (shutil.which("qemu-system-i386") and shutil.which("gdb") and os.path.exists(OVMF_CODE)):
        print("SKIPPED: peisim observe needs qemu-system-i386, gdb and %s; scripts/install-deps installs them" % OVMF_CODE)
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    firmware = os.path.join(args.work, "firmware.fd")
    result = run([args.ffs, "insert", "--apriori", "VrConfigPei", "--apriori", "ClockGenPei", OVMF_CODE, firmware] + args.files)
    problems = []
    if result.returncode != 0:
        print("FAILED: Ffs insert: " + result.stderr)
        return 1

    trace = os.path.join(args.work, "observed.jsonl")
    observed = run([args.peisim, "observe", "--trace", trace, "--logs", os.path.join(args.work, "logs"), firmware,
                    args.scenario])
    if observed.returncode != 0:
        problems.append("observe exited %d: %s" % (observed.returncode, observed.stderr))
    for want in ("-> VrOnSmbusHostReady", "GetVariable \"Setup\" SETUP_VARIABLE -> EFI_SUCCESS, 4962 bytes",
                 "Vr0 wr VOUT_DROOP", "<- ClockOnEndOfPei: EFI_SUCCESS", "Board before the boot"):
        if want not in observed.stdout:
            problems.append("the account of the real boot lacks %r" % want)
    shown = run([args.peisim, "show", trace])
    if shown.returncode != 0 or shown.stdout != observed.stdout:
        problems.append("show of the observed trace (exit %d) is not the account observe printed: %s" % (
            shown.returncode, shown.stderr))
    same = run([args.peisim, "diff", trace, args.scenario])
    if same.returncode != 0:
        problems.append("diff of the real boot against its scenario exited %d:\n%s" % (same.returncode, same.stdout))
    other = run([args.peisim, "diff", trace, args.other_scenario])
    if other.returncode != 1 or "A is a real boot" not in other.stdout:
        problems.append("diff against another scenario should differ (exit 1), exited %d:\n%s" % (
            other.returncode, other.stdout[:2000]))

    if args.bridge_scenario:
        bridged = os.path.join(args.work, "bridged.fd")
        result = run([args.ffs, "insert", "--apriori", "VrConfigPei", "--apriori", "ClockGenPei", "--apriori",
                      "SmbusBridgePei", OVMF_CODE, bridged] + args.files + [args.bridge_ffs])
        bridged_trace = os.path.join(args.work, "bridged.jsonl")
        observed = run([args.peisim, "observe", "--trace", bridged_trace, "--logs", os.path.join(args.work, "bridged-logs"),
                        bridged, args.bridge_scenario]) if result.returncode == 0 else result
        if observed.returncode != 0:
            problems.append("observe of the bridged firmware exited %d: %s" % (observed.returncode, observed.stderr))
        elif "<- SmbusBridgeOnSmbus2: EFI_SUCCESS" not in observed.stdout or "-> SmbusBridgeRead" in observed.stdout:
            problems.append("the account of the bridged boot should show the bridge's notification and no call of its "
                            "Read:\n" + observed.stdout[:3000])
        else:
            same = run([args.peisim, "diff", bridged_trace, args.bridge_scenario])
            if same.returncode != 0:
                problems.append("diff of the bridged boot against its scenario exited %d:\n%s" % (
                    same.returncode, same.stdout[:3000]))

    # Bad input: one message naming it, exit 2, no trace written.
    refused = os.path.join(args.work, "refused.jsonl")
    for name, command, says in (
            ("no firmware", [args.peisim, "observe", "--trace", refused, os.path.join(args.work, "none.fd")],
             "none.fd: cannot open the file"),
            ("no modules in it", [args.peisim, "observe", "--trace", refused, OVMF_CODE], "holds neither module"),
            ("bad store", [args.peisim, "observe", "--trace", refused, "--vars", firmware, firmware, args.scenario],
             "--vars")):
        r = run(command)
        if r.returncode != 2 or r.stderr.count("\n") != 1 or says not in r.stderr or os.path.exists(refused):
            problems.append("%s: expected exit 2 and one message with %r, nothing written; exit %d, %r" % (
                name, says, r.returncode, r.stderr))
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems))
        return 1
    print("passed: observe printed the account of the real boot, show reads its trace, diff against the scenario "
          "is the same, against another it differs%s; bad input refused" % (
              "; the bridged boot is its scenario's too" if args.bridge_scenario else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
