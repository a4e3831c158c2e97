"""Makes the card's CA bundle: the certificates of Debian's ca-certificates package (one PEM file
per authority in its folder), concatenated in name order. Usage: make_ca_bundle.py FOLDER OUT"""

import pathlib
import sys


def main():
    folder, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    certificates = sorted(folder.glob("*.crt"))
    if not certificates:
        sys.exit("make_ca_bundle: no certificates in %s (scripts/setup installs "
                 "ca-certificates)" % folder)
    text = "".join(c.read_text(encoding="ascii").rstrip("\n") + "\n" for c in certificates)
    if text.count("-----BEGIN CERTIFICATE-----") != len(certificates):
        sys.exit("make_ca_bundle: a file in %s is not one PEM certificate" % folder)
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(".tmp")
    tmp.write_text(text, encoding="ascii")
    tmp.replace(out)


if __name__ == "__main__":
    main()
