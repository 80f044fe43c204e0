#!/usr/bin/env python3
"""Writes the uncompressed ELF kernel held in a Debian vmlinuz.

vmlinuz is a small decompressor followed by the kernel as an xz stream; QEMU
boots the ELF directly (PVH entry), which skips the decompressor under TCG.
"""
import lzma
import sys

XZ_MAGIC = b"\xfd7zXZ\x00"
ELF_MAGIC = b"\x7fELF"


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: extract-vmlinux.py VMLINUZ OUTPUT", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as source:
        image = source.read()
    start = image.find(XZ_MAGIC)
    while start >= 0:
        try:
            kernel = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:])
        except lzma.LZMAError:
            kernel = b""
        if kernel.startswith(ELF_MAGIC):
            with open(sys.argv[2], "wb") as target:
                target.write(kernel)
            return 0
        start = image.find(XZ_MAGIC, start + 1)
    print(f"extract-vmlinux.py: no xz-compressed ELF kernel in {sys.argv[1]}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
