#!/usr/bin/env python3
"""A throw-away OpenPGP key for the repository tests, made at test time and
never kept: without a passphrase, in DIR/gnupg (the GNUPGHOME that
scripts/release signs with), its armored public half in DIR/repo-key.asc and
its fingerprint in DIR/repo-key.id.
Usage: repo_key.py DIR        makes the key
       repo_key.py --end DIR  stops the gpg agent of DIR/gnupg and removes DIR"""
import os
import shutil
import subprocess
import sys

USER_ID = "Quarnel Mail test repository <repository@quarnel.test>"


def gpg(home, *arguments):
    return subprocess.run(["gpg", "--batch", "--homedir", home, *arguments], capture_output=True, text=True,
                          check=True).stdout


def fingerprint(home):
    for line in gpg(home, "--with-colons", "--list-secret-keys", USER_ID).splitlines():
        if line.startswith("fpr:"):
            return line.split(":")[9]
    raise RuntimeError(f"no key for {USER_ID} in {home}")


def end(folder):
    home = os.path.join(folder, "gnupg")
    if os.path.isdir(home):
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], check=False)
    shutil.rmtree(folder, ignore_errors=True)


def make(folder):
    """Makes the key in folder (anything there before is removed); returns
    its fingerprint."""
    end(folder)
    home = os.path.join(folder, "gnupg")
    os.makedirs(home, mode=0o700, exist_ok=True)
    gpg(home, "--passphrase", "", "--pinentry-mode", "loopback", "--quick-gen-key", USER_ID, "ed25519", "sign",
        "never")
    key_id = fingerprint(home)
    with open(os.path.join(folder, "repo-key.asc"), "w", encoding="ascii") as public_key:
        public_key.write(gpg(home, "--armor", "--export", key_id))
    with open(os.path.join(folder, "repo-key.id"), "w", encoding="ascii") as id_file:
        id_file.write(key_id + "\n")
    return key_id


def main():
    if sys.argv[1:2] == ["--end"]:
        end(sys.argv[2])
    else:
        print(make(sys.argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
