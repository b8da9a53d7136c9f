#!/usr/bin/env python3
"""Makes the updater tests' download area with scripts/release.

Arguments: the release script, the release executable, its build, and the
area's folder. The signing key is made here, kept in the area's folder (in
the build tree, which git ignores), and its public half written to
update-key.txt for the tests.
"""
import os
import shutil
import subprocess
import sys

script, exe, build, area = sys.argv[1:5]
shutil.rmtree(area, ignore_errors=True)
os.makedirs(area)
key = os.path.join(area, "signing.pem")
subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True, stdin=subprocess.DEVNULL)
r = subprocess.run(["bash", script, "--key", key, "--out", os.path.join(area, "download"), "--exe", exe,
                    "--version", "abcdef0", "--build", build], capture_output=True, text=True, stdin=subprocess.DEVNULL)
sys.stdout.write(r.stdout)
sys.stderr.write(r.stderr)
if r.returncode != 0:
    sys.exit(r.returncode)
public = [l.split(": ", 1)[1] for l in r.stdout.splitlines() if l.startswith("update key (KORVEL_UPDATE_KEY): ")]
if len(public) != 1 or len(public[0]) != 44:
    sys.exit("no update key in the release script's output")
with open(os.path.join(area, "update-key.txt"), "w") as f:
    f.write(public[0])
