"""An RPM root that offers given shared libraries and nothing else: its
database holds one stand-in package that provides what rpm's own dependency
generator (elfdeps) finds in those library files. Installing a package
there shows whether libraries alone meet its dependencies, as on a
distribution that ships them."""
import glob
import os
import subprocess
import tempfile

ELFDEPS = "/usr/lib/rpm/elfdeps"

STAND_IN_SPEC = """Name: system-libraries
Version: 1
Release: 1
Summary: Stands in for the libraries of the root
License: Public Domain
BuildArch: x86_64
{provides}
%description
Provides the sonames of the libraries in the root.
%files
"""


def linked_libraries(program):
    """The files of the libraries the dynamic loader gives program here."""
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    # "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)", and the loader
    # as "/lib64/ld-linux-x86-64.so.2 (0x...)".
    found = set()
    for line in listed.splitlines():
        path = line.split("=>")[-1].split()[0] if line.split("=>")[-1].strip() else ""
        if path.startswith("/"):
            found.add(os.path.realpath(path))
    return sorted(found)


def libraries_in(root):
    """Every shared library file in root's library folders."""
    found = []
    for folder in ("usr/lib/x86_64-linux-gnu", "usr/lib64", "usr/lib", "lib/x86_64-linux-gnu"):
        for path in glob.glob(os.path.join(root, folder, "*.so*")):
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return found


def provides_of(library_files):
    generated = subprocess.run([ELFDEPS, "--provides"], input="\n".join(library_files) + "\n",
                               capture_output=True, text=True, check=True).stdout
    provides = set(generated.split("\n")) - {""}
    # The C library's package says so itself on every RPM distribution.
    if any(os.path.basename(path).startswith("ld-linux") for path in library_files):
        provides.add("rtld(GNU_HASH)")
    return sorted(provides)


def make(root, library_files, work):
    """Makes root's RPM database, holding the stand-in for library_files;
    returns what it provides."""
    provides = provides_of(library_files)
    top = tempfile.mkdtemp(prefix="stand-in-", dir=work)
    spec = os.path.join(top, "stand-in.spec")
    with open(spec, "w", encoding="utf-8") as spec_file:
        spec_file.write(STAND_IN_SPEC.format(provides="\n".join(f"Provides: {name}" for name in provides)))
    subprocess.run(["rpmbuild", "--quiet", "--define", f"_topdir {top}", "-bb", spec], check=True,
                   capture_output=True)
    (stand_in,) = glob.glob(os.path.join(top, "RPMS", "x86_64", "*.rpm"))
    os.makedirs(root, exist_ok=True)
    subprocess.run(["rpm", "--root", root, "--initdb"], check=True, capture_output=True)
    subprocess.run(["rpm", "--root", root, "-i", stand_in], check=True, capture_output=True)
    return provides
