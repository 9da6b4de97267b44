"""A certificate authority of the tests' own."""

import datetime
import ipaddress
import itertools
import ssl
from pathlib import Path
from typing import NamedTuple

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

SERVER_NAME = "server.test"

# 127.0.0.2 is left out, so that a connection to it proves the `server_name` option.
DEFAULT_NAMES = (SERVER_NAME, "127.0.0.1", "::1")


class Issued(NamedTuple):
    cert: Path
    key: Path

    def server_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        return context


def _subject(common_name):
    return x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, common_name)])


def _alternative_name(name):
    try:
        return x509.IPAddress(ipaddress.ip_address(name))
    except ValueError:
        return x509.DNSName(name)


class Authority:
    """`ca_file` holds its certificate; `server` is a good certificate for DEFAULT_NAMES."""

    def __init__(self, folder):
        self._folder = folder
        self._serials = itertools.count(1)
        self._key = ec.generate_private_key(ec.SECP256R1())
        self._name = _subject(f"test authority {folder.name}")
        self.ca_file = self._sign(self._name, self._key, x509.BasicConstraints(True, None), days_left=30).cert
        self.server = self.issue()

    def issue(self, names=DEFAULT_NAMES, days_left=30):
        alternatives = x509.SubjectAlternativeName(map(_alternative_name, names))
        return self._sign(_subject(names[0]), ec.generate_private_key(ec.SECP256R1()), alternatives, days_left)

    def _sign(self, subject, key, extension, days_left):
        serial = next(self._serials)
        expiry = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days_left)
        certificate = (
            x509.CertificateBuilder(self._name, subject, key.public_key(), serial)
            .not_valid_before(expiry - datetime.timedelta(days=60))
            .not_valid_after(expiry)
            .add_extension(extension, critical=isinstance(extension, x509.BasicConstraints))
            .sign(self._key, hashes.SHA256())
        )
        issued = Issued(self._folder / f"{serial}.crt", self._folder / f"{serial}.key")
        pem = serialization.Encoding.PEM
        issued.cert.write_bytes(certificate.public_bytes(pem))
        issued.key.write_bytes(key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
        return issued
