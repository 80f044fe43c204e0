"""The checks of the kernel test stage that need the module: zelsim over
usb-redir, seen by the guest's kernel."""
import subprocess


def usbredir_supported(run):
    usage = subprocess.run([run.binary("zelsim"), "--help"], capture_output=True, text=True, timeout=10).stdout
    return "--usbredir" in usage


def run_all(run):
    if not run.checks.check("zelsim offers the usb-redir face", usbredir_supported(run),
                            "zelsim --help names no --usbredir"):
        return
