"""Version numbers as the launcher, the download program and qvk read them
(src/base/version.cc): the dotted text's first three parts joined as
"%d%d%03d" and read as a number, so 1.2.3 is 12003 and 1.10.0 is 110000.
Package names print the number with "%05d"."""
import re

INT32_MAX = 2**31 - 1


def _to_int(text):
    """A decimal string-to-int in the manner of atoi that saturates: blanks, a
    sign, then ASCII digits up to the first other character."""
    i = 0
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    negative = i < len(text) and text[i] == "-"
    if i < len(text) and text[i] in "+-":
        i += 1
    value = 0
    while i < len(text) and "0" <= text[i] <= "9":
        value = min(value * 10 + ord(text[i]) - ord("0"), INT32_MAX + 1)
        i += 1
    return max(-INT32_MAX - 1, min(-value if negative else value, INT32_MAX))


def version_number(text):
    """The number of a version text: parts separated by runs of "." or "*",
    missing parts 0, parts after the third ignored, a negative result 0."""
    parts = [_to_int(part) for part in re.split(r"[.*]+", text) if part][:3] + [0, 0, 0]
    return max(0, _to_int("%d%d%03d" % tuple(parts[:3])))
