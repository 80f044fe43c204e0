#!/usr/bin/env python3
"""Builds the kernel test stage's initramfs: busybox, the guest's /init and the
modules the stage needs, with the modules each of them depends on.

The Debian package holds no modules.dep (depmod writes it when the package is
installed, and the package is only unpacked here), so each module's
dependencies are read from its own .modinfo section, where depmod reads them
too. The modules are listed in load order in /modules/order.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# What the stage needs from the kernel: the USB host controller and the HID
# drivers that make /dev/hidrawN, the 9p file system that shares the host's
# root, and the network card of the port forward.
WANTED = ["xhci-pci", "usbhid", "hid-generic", "9p", "9pnet_virtio", "virtio_pci", "virtio_net"]


def canonical(name: str) -> str:
    return name.replace("-", "_")


def modinfo_section(path: str) -> bytes:
    """The .modinfo section of a 64-bit little-endian ELF object."""
    with open(path, "rb") as source:
        data = source.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError(f"{path}: not a 64-bit little-endian ELF object")
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, section_offset + i * entry_size) for i in range(count)]
    names_offset = headers[names_index][4]
    for header in headers:
        name_start = names_offset + header[0]
        name = data[name_start:data.index(b"\0", name_start)]
        if name == b".modinfo":
            return data[header[4]:header[4] + header[5]]
    return b""


def dependencies(path: str) -> list:
    for field in modinfo_section(path).split(b"\0"):
        if field.startswith(b"depends="):
            value = field[len(b"depends="):].decode()
            return [canonical(name) for name in value.split(",") if name]
    return []


def module_index(module_root: str) -> dict:
    index = {}
    for directory, _, files in os.walk(module_root):
        for file in files:
            if file.endswith(".ko"):
                index[canonical(file[:-3])] = os.path.join(directory, file)
    return index


def load_order(index: dict, wanted: list) -> list:
    """Every wanted module after the modules it depends on."""
    order, visiting = [], set()

    def visit(name: str) -> None:
        if name in order:
            return
        if name in visiting:
            raise ValueError(f"circular module dependency at {name}")
        if name not in index:
            raise ValueError(f"module {name} is not in the kernel package")
        visiting.add(name)
        for dependency in dependencies(index[name]):
            visit(dependency)
        visiting.discard(name)
        order.append(name)

    for name in wanted:
        visit(canonical(name))
    return order


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", required=True, help="the unpacked package's lib/modules/VERSION")
    parser.add_argument("--init", required=True, help="the guest's /init script")
    parser.add_argument("--busybox", default="/bin/busybox", help="a static busybox")
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args()

    try:
        index = module_index(arguments.modules)
        order = load_order(index, WANTED)
    except (OSError, ValueError) as error:
        print(f"make-initramfs: {error}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as staging:
        for directory in ("bin", "dev", "proc", "sys", "host", "modules"):
            os.mkdir(os.path.join(staging, directory))
        shutil.copy(arguments.busybox, os.path.join(staging, "bin", "busybox"))
        os.symlink("busybox", os.path.join(staging, "bin", "sh"))
        shutil.copy(arguments.init, os.path.join(staging, "init"))
        os.chmod(os.path.join(staging, "init"), 0o755)
        for name in order:
            shutil.copy(index[name], os.path.join(staging, "modules", name + ".ko"))
        with open(os.path.join(staging, "modules", "order"), "w") as listing:
            listing.write("".join(name + "\n" for name in order))
        names = subprocess.run(["find", "."], cwd=staging, check=True, capture_output=True).stdout
        with open(arguments.output, "wb") as archive:
            subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=staging, input=names, stdout=archive,
                           check=True)
    print(f"make-initramfs: {len(order)} modules: {' '.join(order)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
