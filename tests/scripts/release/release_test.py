#!/usr/bin/env python3
"""scripts/release signs a release that the public half of its key verifies.

Arguments: the release script, the shipped korvel.exe, and an executable that
keeps its debug sections (a stand-in).
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT, SHIPPED, WITH_DEBUG = sys.argv[1:4]
del sys.argv[1:4]
VERSION, BUILD = "abcdef0", 20261231120000


def run(*args, check=False):
    return subprocess.run(list(args), capture_output=True, text=True, check=check, stdin=subprocess.DEVNULL)


def make_key(folder, name="release.pem"):
    path = os.path.join(folder, name)
    run("openssl", "genpkey", "-algorithm", "ed25519", "-out", path, check=True)
    return path


def release(key, out, exe=SHIPPED, version=VERSION, build=str(BUILD)):
    return run("bash", SCRIPT, "--key", key, "--out", out, "--exe", exe, "--version", version, "--build", build)


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.out = os.path.join(self.dir, "download")

    def tearDown(self):
        self.tmp.cleanup()

    def test_release_verifies_with_public_half_and_matches_executable(self):
        key = make_key(self.dir)
        r = release(key, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["korvel.exe", "korvel.json", "korvel.json.sig"])

        with open(SHIPPED, "rb") as f:
            exe = f.read()
        with open(os.path.join(self.out, "korvel.exe"), "rb") as f:
            self.assertEqual(f.read(), exe)
        with open(os.path.join(self.out, "korvel.json"), "rb") as f:
            record_bytes = f.read()
        record = json.loads(record_bytes)
        self.assertEqual(record, {
            "version": VERSION, "build": BUILD, "os": "windows", "arch": "386", "file": "korvel.exe",
            "size": len(exe), "sha256": hashlib.sha256(exe).hexdigest(),
        })
        self.assertLessEqual(record["size"], 67108864)

        with open(os.path.join(self.out, "korvel.json.sig"), "rb") as f:
            sig = base64.b64decode(f.read().strip(), validate=True)
        self.assertEqual(len(sig), 64)

        # The public half, taken by openssl on its own, and the message the
        # updater verifies: the file name, a line feed, the record's bytes.
        pub = os.path.join(self.dir, "public.pem")
        run("openssl", "pkey", "-in", key, "-pubout", "-out", pub, check=True)
        sig_path = os.path.join(self.dir, "sig.bin")
        with open(sig_path, "wb") as f:
            f.write(sig)

        def verifies(message):
            msg = os.path.join(self.dir, "message")
            with open(msg, "wb") as f:
                f.write(message)
            return run("openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", pub,
                       "-in", msg, "-sigfile", sig_path).returncode == 0

        self.assertTrue(verifies(b"korvel.exe\n" + record_bytes))
        self.assertFalse(verifies(record_bytes))
        self.assertFalse(verifies(b"korvel.exe\n" + record_bytes.replace(b'"build":', b'"build": ')))

        # The script names the update key the build must carry: that public half.
        self.assertIn("KORVEL_UPDATE_KEY", r.stdout)
        with open(pub) as f:
            pem = "".join(line.strip() for line in f if not line.startswith("-----"))
        public = base64.b64encode(base64.b64decode(pem)[-32:]).decode()
        self.assertIn(public, r.stdout)

    def test_bad_keys_are_clear_errors_and_write_nothing(self):
        rsa = os.path.join(self.dir, "rsa.pem")
        run("openssl", "genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa, check=True)
        garbage = os.path.join(self.dir, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
        empty = os.path.join(self.dir, "empty.pem")
        open(empty, "w").close()
        cases = [
            (os.path.join(self.dir, "missing.pem"), "does not exist"),
            (self.dir, "is not a readable file"),
            (garbage, "is not an unencrypted Ed25519 private key"),
            (empty, "is not an unencrypted Ed25519 private key"),
            (rsa, "is not an unencrypted Ed25519 private key"),
        ]
        for key, want in cases:
            with self.subTest(key=key):
                r = release(key, self.out)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(want, r.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_refuses_what_cannot_ship(self):
        key = make_key(self.dir)
        cases = [
            dict(exe=WITH_DEBUG, want="carries debug sections"),
            dict(version="ABCDEF0", want="--version must be"),
            dict(build="2026123112", want="--build must be"),
            dict(build="20251231120000", want="older than any release"),
        ]
        for case in cases:
            with self.subTest(**case):
                want = case.pop("want")
                r = release(key, self.out, **case)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(want, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "korvel.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
