"""Texts signed as qvk signs them, by the openssl command line: for key
statements that qvk refuses to write, such as one already expired."""
import base64
import hashlib
import subprocess


def _der_integers(der):
    """r and s of an ECDSA signature in DER: SEQUENCE { INTEGER r, INTEGER s }."""
    assert der[0] == 0x30 and der[1] < 0x80, der.hex()
    at, values = 2, []
    for _ in range(2):
        assert der[at] == 0x02, der.hex()
        length = der[at + 1]
        values.append(int.from_bytes(der[at + 2:at + 2 + length], "big"))
        at += 2 + length
    return values


def sign_text(text, pem):
    """`text` (ending in a line end) with the signature record of the P-256
    key in the PEM file `pem` appended."""
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(pem)], input=text.encode(),
                         capture_output=True, check=True).stdout
    r, s = _der_integers(der)
    public = subprocess.run(["openssl", "pkey", "-in", str(pem), "-pubout", "-outform", "DER"],
                            capture_output=True, check=True).stdout[-65:]
    signature = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode()
    return f"{text}signature\t{hashlib.sha256(public).hexdigest()[:16]}\t{signature}\n"


def resigned_statement(statement, pem, expires):
    """The key statement text `statement` with its expiry set to `expires`
    (a time YYYY-MM-DDTHH:MM:SSZ, or None for none), signed again by `pem`."""
    lines = [line for line in statement.splitlines() if not line.startswith(("signature\t", "expires\t"))]
    if expires:
        lines.insert(2, f"expires\t{expires}")
    return sign_text("".join(line + "\n" for line in lines), pem)
