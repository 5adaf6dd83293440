#!/usr/bin/env python3
"""Signs an installer with an Authenticode signature (osslsigncode), or verifies one.

    sign_installer.py sign --in EXE --out SIGNED (--certs PEM --key PEM | --pkcs12 P12)
                           [--password-env NAME] [--timestamp URL] [--description TEXT]
    sign_installer.py make-test-certificate --dir DIR     writes DIR/test-cert.pem, DIR/test-key.pem
    sign_installer.py verify --in SIGNED [--ca PEM]

The key's password, when it has one, is read from the environment variable that
--password-env names and handed to osslsigncode through a named pipe in a private
folder: it never appears on a command line, in a file, in the build files or in a log. The test certificate is a self-signed
code-signing certificate made with openssl for this build only ("Kelvane test
signing"); nothing trusts it but a verification that is given it as --ca.

The signature goes into the certificate table at the end of the file, outside every
section, so the resources (the package and the text table) keep their bytes and places.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading

SUBJECT = "/CN=Kelvane test signing/O=Quenbrook test"
DESCRIPTION = "Quenbrook Streaming Services installer"


def fail(message):
    print(f"sign_installer: error: {message}", file=sys.stderr)
    return 1


def need(tool):
    if shutil.which(tool) is None:
        raise SystemExit(f"sign_installer: error: {tool} is not installed (scripts/setup installs it)")


def make_test_certificate(directory):
    need("openssl")
    os.makedirs(directory, exist_ok=True)
    cert, key = os.path.join(directory, "test-cert.pem"), os.path.join(directory, "test-key.pem")
    if os.path.isfile(cert) and os.path.isfile(key):
        return cert, key
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
                    "-subj", SUBJECT, "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", key + ".part", "-out", cert + ".part"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(key + ".part", key)
    os.replace(cert + ".part", cert)
    return cert, key


def run_with_password(command, password):
    """Runs osslsigncode with -readpass on a named pipe in a private folder: the password
    reaches it without a command line, an environment of its own or a file on disk."""
    with tempfile.TemporaryDirectory(prefix="kelvane-sign-") as private:
        os.chmod(private, 0o700)
        pipe = os.path.join(private, "password")
        os.mkfifo(pipe, 0o600)

        def feed():
            try:
                with open(pipe, "w") as f:
                    f.write(password)
            except OSError:
                pass

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        result = subprocess.run(command[:2] + ["-readpass", pipe] + command[2:], capture_output=True, text=True)
        if writer.is_alive():
            # osslsigncode never opened the pipe: open it once so that the writer ends.
            fd = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
            writer.join(timeout=5)
            os.close(fd)
        return result


def sign(args):
    need("osslsigncode")
    if not os.path.isfile(args.input):
        return fail(f"{args.input}: no such file")
    if args.pkcs12:
        identity = ["-pkcs12", args.pkcs12]
        for path in (args.pkcs12,):
            if not os.path.isfile(path):
                return fail(f"{path}: no such certificate file")
    elif args.certs and args.key:
        identity = ["-certs", args.certs, "-key", args.key]
        for path in (args.certs, args.key):
            if not os.path.isfile(path):
                return fail(f"{path}: no such certificate or key file")
    else:
        return fail("give --certs and --key, or --pkcs12")
    command = ["osslsigncode", "sign", *identity, "-h", "sha256", "-n", args.description]
    password = None
    if args.password_env:
        password = os.environ.get(args.password_env)
        if password is None:
            return fail(f"the environment variable {args.password_env} (the key's password) is not set")
    for url in args.timestamp or []:
        command += ["-ts", url]
    partial = args.output + ".part"
    if os.path.exists(partial):
        os.remove(partial)
    command += ["-in", args.input, "-out", partial]
    if password is None:
        result = subprocess.run(command, capture_output=True, text=True)
    else:
        result = run_with_password(command, password)
    if result.returncode != 0 or not os.path.isfile(partial):
        if os.path.exists(partial):
            os.remove(partial)
        return fail(f"osslsigncode could not sign {args.input}:\n{result.stdout}{result.stderr}")
    os.replace(partial, args.output)
    return 0


def verify(args):
    need("osslsigncode")
    command = ["osslsigncode", "verify"]
    if args.ca:
        command += ["-CAfile", args.ca]
    command += ["-in", args.input]
    result = subprocess.run(command, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    return 0 if result.returncode == 0 else 1


def main(argv=None):
    p = argparse.ArgumentParser(description="Authenticode signing of the installer.")
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("sign")
    s.add_argument("--in", dest="input", required=True)
    s.add_argument("--out", dest="output", required=True)
    s.add_argument("--certs", help="the certificate chain (PEM or DER)")
    s.add_argument("--key", help="the private key of the first certificate")
    s.add_argument("--pkcs12", help="certificate and key in one PKCS#12 file")
    s.add_argument("--password-env", help="the environment variable that holds the key's password")
    s.add_argument("--timestamp", action="append", help="an RFC 3161 time-stamp server (repeatable)")
    s.add_argument("--description", default=DESCRIPTION)
    m = sub.add_parser("make-test-certificate")
    m.add_argument("--dir", required=True)
    v = sub.add_parser("verify")
    v.add_argument("--in", dest="input", required=True)
    v.add_argument("--ca", help="the certificate to trust (the test certificate)")
    args = p.parse_args(argv)
    if args.command == "sign":
        return sign(args)
    if args.command == "make-test-certificate":
        cert, key = make_test_certificate(args.dir)
        print(cert)
        print(key)
        return 0
    return verify(args)


if __name__ == "__main__":
    sys.exit(main())
