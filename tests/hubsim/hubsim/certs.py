"""Certificates made for one run of the simulated hub: a test authority and the hub's server
certificate, whose subjectAltName names the hub's IP address.

Also a command: certs.py --out DIR --address 127.0.0.N [--san-address A] [--self-signed]
[--common-name-only] prints the paths it wrote as JSON."""

import datetime
import ipaddress
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tessura test hub"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _key():
    return ec.generate_private_key(ec.SECP256R1())


def _builder(subject, issuer, public_key, days):
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder()
            .subject_name(subject)
            .issuer_name(issuer)
            .public_key(public_key)
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=days)))


def _write(path, data, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def _pem(certificate):
    return certificate.public_bytes(serialization.Encoding.PEM)


def _with(builder, extensions):
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical=critical)
    return builder


def make(out_dir, address, san_address=None, self_signed=False, days=30, common_name_only=False):
    """Writes ca.pem, cert.pem and key.pem into out_dir. The server certificate names san_address
    (default: address) in its subjectAltName; common_name_only: in its common name instead, with
    no subjectAltName at all. self_signed: the server certificate signs itself and ca.pem is that
    same certificate. Returns {"ca", "cert", "key"} paths."""
    named = san_address or address
    leaf_key = _key()
    if common_name_only:
        leaf_name = _name(named)
        leaf_extensions = []
    else:
        leaf_name = _name("hub " + named)
        leaf_extensions = [(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address(named))]), False)]
    leaf_extensions.append((x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False))
    if self_signed:
        leaf = _with(_builder(leaf_name, leaf_name, leaf_key.public_key(), days), leaf_extensions) \
            .sign(leaf_key, hashes.SHA256())
        ca_pem = _pem(leaf)
    else:
        ca_key = _key()
        ca_name = _name("Tessura test authority")
        ca = (_builder(ca_name, ca_name, ca_key.public_key(), days)
              .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
              .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                           key_encipherment=False, data_encipherment=False,
                                           key_agreement=False, key_cert_sign=True, crl_sign=True,
                                           encipher_only=False, decipher_only=False), critical=True)
              .sign(ca_key, hashes.SHA256()))
        leaf_extensions.insert(0, (x509.BasicConstraints(ca=False, path_length=None), True))
        leaf = _with(_builder(leaf_name, ca_name, leaf_key.public_key(), days), leaf_extensions) \
            .sign(ca_key, hashes.SHA256())
        ca_pem = _pem(ca)
    key_pem = leaf_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                     serialization.NoEncryption())
    return {
        "ca": _write(os.path.join(out_dir, "ca.pem"), ca_pem, 0o644),
        "cert": _write(os.path.join(out_dir, "cert.pem"), _pem(leaf), 0o644),
        "key": _write(os.path.join(out_dir, "key.pem"), key_pem),
    }


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--san-address")
    parser.add_argument("--self-signed", action="store_true")
    parser.add_argument("--common-name-only", action="store_true")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    print(json.dumps(make(args.out, args.address, args.san_address, args.self_signed,
                          common_name_only=args.common_name_only)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
