"""The installer signed with a test certificate: the signature verifies, a changed byte
breaks it, and the signed file still installs everything its package holds."""

import os
import subprocess
import sys
import tempfile
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, SOURCE, Prefix, package_entries

TOOL = os.path.join(SOURCE, "tools", "sign_installer.py")


def sign_tool(*args, env=None):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, env=env)


class SignedInstaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="kelvane-signed-")
        made = sign_tool("make-test-certificate", "--dir", cls.work.name)
        assert made.returncode == 0, made.stderr
        cls.cert, cls.key = made.stdout.split()
        cls.signed = os.path.join(cls.work.name, "kelvane.exe")
        signed = sign_tool("sign", "--in", KELVANE_EXE, "--out", cls.signed, "--certs", cls.cert, "--key", cls.key)
        assert signed.returncode == 0, signed.stderr

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def verify(self, path):
        return sign_tool("verify", "--in", path, "--ca", self.cert)

    def test_the_signature_verifies_against_the_test_certificate(self):
        result = self.verify(self.signed)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_signature_covers_the_code_the_package_and_the_text_table(self):
        with open(self.signed, "rb") as f:
            image = f.read()
        package = b"".join(data for _name, _time, data in package_entries())
        code_at = 0x1000 + 0x100  # inside .text
        for where, at in [("code", code_at), ("package", image.find(package[:64]) + 32)]:
            with self.subTest(where=where):
                self.assertGreater(at, 0)
                tampered = os.path.join(self.work.name, f"tampered-{where}.exe")
                with open(tampered, "wb") as f:
                    f.write(image[:at] + bytes([image[at] ^ 1]) + image[at + 1:])
                result = self.verify(tampered)
                self.assertNotEqual(result.returncode, 0, f"a changed byte in the {where} still verified")

    def test_the_unsigned_installer_does_not_verify(self):
        self.assertNotEqual(self.verify(KELVANE_EXE).returncode, 0)

    def test_a_key_with_a_password_signs_with_the_password_from_the_environment(self):
        key = os.path.join(self.work.name, "locked-key.pem")
        made = subprocess.run(["openssl", "pkey", "-in", self.key, "-aes256", "-passout", "env:KELVANE_TEST_KEY_PASSWORD",
                               "-out", key], env=dict(os.environ, KELVANE_TEST_KEY_PASSWORD="s3cret pass"),
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        for label, password, signs in [("the right password", "s3cret pass", True), ("a wrong one", "nope", False)]:
            with self.subTest(label):
                out = os.path.join(self.work.name, f"locked-{signs}.exe")
                result = sign_tool("sign", "--in", KELVANE_EXE, "--out", out, "--certs", self.cert, "--key", key,
                                   "--password-env", "KELVANE_TEST_KEY_PASSWORD",
                                   env=dict(os.environ, KELVANE_TEST_KEY_PASSWORD=password))
                self.assertEqual(result.returncode == 0, signs, result.stderr)
                self.assertEqual(os.path.exists(out), signs)
                self.assertNotIn(password, result.stdout + result.stderr)
                if signs:
                    self.assertEqual(self.verify(out).returncode, 0)

    def test_a_missing_password_variable_is_refused_before_signing(self):
        env = {k: v for k, v in os.environ.items() if k != "KELVANE_TEST_NO_SUCH_PASSWORD"}
        out = os.path.join(self.work.name, "never.exe")
        result = sign_tool("sign", "--in", KELVANE_EXE, "--out", out, "--certs", self.cert, "--key", self.key,
                           "--password-env", "KELVANE_TEST_NO_SUCH_PASSWORD", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("KELVANE_TEST_NO_SUCH_PASSWORD", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_the_signed_installer_installs_every_file_of_its_package(self):
        with Prefix("signed") as prefix:
            result = prefix.run(self.signed, ["-silent", "-eulaaccepted:0905190.en"])
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            directory = prefix.install_directory()
            for name, _time, data in package_entries():
                self.assertEqual(prefix.read(f"{directory}\\{name}"), data, name)


if __name__ == "__main__":
    unittest.main()
