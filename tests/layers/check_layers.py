#!/usr/bin/env python3
"""Dependencies point down only: every quoted #include of a module's code
names a folder the module may use. Tests and fuzz targets may use the lab and
anything below them, so their folders are left out."""
import pathlib
import re
import sys

ISP_BELOW_APP = ["isptool/core/", "isptool/panels/", "isptool/protocols/", "isptool/library/",
                 "isptool/dataflash/"]
# Module (longest prefix wins) -> the folders its code may include.
RULES = {
    "platform/": ["platform/"],
    # The device command record is the one thing the library and the driver
    # share: both sides speak it.
    "kx375dll/": ["kx375dll/", "driver/core/device_command.h", "platform/"],
    "driver/": ["driver/", "platform/"],
    "probix/": ["probix/", "platform/"],
    "isptool/core/": ["isptool/core/", "platform/"],
    "isptool/panels/": ["isptool/panels/", "isptool/core/", "platform/"],
    "isptool/protocols/": ["isptool/protocols/", "isptool/core/", "kx375dll/", "platform/"],
    "isptool/library/": ["isptool/library/", "isptool/panels/", "isptool/protocols/", "isptool/core/",
                         "kx375dll/", "platform/"],
    "isptool/dataflash/": ISP_BELOW_APP + ["kx375dll/", "platform/"],
    "isptool/keil/": ["isptool/keil/", "isptool/core/", "platform/"],
    # The programming API: what users ask for, above the families and transports.
    "isptool/api/": ["isptool/api/"] + ISP_BELOW_APP + ["kx375dll/", "platform/"],
    # Production: serial numbers, the lot database and report, over the core alone.
    "isptool/production/": ["isptool/production/", "isptool/core/", "platform/"],
    "isptool/app/": ["isptool/app/", "isptool/api/", "isptool/keil/"] + ISP_BELOW_APP + ["kx375dll/", "platform/"],
    "isptool/editors/": ["isptool/editors/", "isptool/app/"] + ISP_BELOW_APP + ["platform/"],
    # The doctor's checks read the system, not the tool's state.
    "isptool/doctor/": ["isptool/doctor/", "platform/"],
    "isptool/cli/": ["isptool/cli/", "isptool/api/", "isptool/app/", "isptool/keil/", "isptool/doctor/",
                     "isptool/production/"] + ISP_BELOW_APP +
                    ["platform/"],
    "isptool/shell/": ["isptool/shell/", "isptool/editors/", "isptool/app/", "isptool/api/", "isptool/keil/",
                       "isptool/production/"] + ISP_BELOW_APP +
                      ["kx375dll/", "platform/"],
    # The window and the command line are clients of the operations, never
    # the other way round; only the window shares the hex edit control.
    "linkutility/core/": ["linkutility/core/", "probix/", "platform/"],
    "linkutility/cli/": ["linkutility/cli/", "linkutility/core/", "platform/"],
    "linkutility/gui/": ["linkutility/gui/", "linkutility/core/", "isptool/editors/", "platform/"],
    # The lab stands in for what lies outside the tools: it speaks their frames
    # and records, so it reads their definitions, but never the front ends.
    "sim/": ["sim/", "driver/", "kx375dll/", "platform/"] + ISP_BELOW_APP,
    # Outside programs use the programming API alone.
    "examples/": ["examples/", "isptool/api/", "isptool/core/"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_of(path):
    matches = [m for m in RULES if path.startswith(m)]
    return max(matches, key=len) if matches else None


def main(root):
    root = pathlib.Path(root)
    faults = []
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".cpp", ".h", ".c") or not file.is_file():
            continue
        path = file.relative_to(root).as_posix()
        parts = path.split("/")
        if parts[0] in ("build", "tests", "bench") or "tests" in parts or "fuzz" in parts:
            continue
        module = module_of(path)
        if module is None:
            continue
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            if "/" not in included:
                continue  # a header beside the file
            if not any(included.startswith(allowed) for allowed in RULES[module]):
                faults.append(f"{path}: includes {included}, which {module} may not use")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} upward includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
