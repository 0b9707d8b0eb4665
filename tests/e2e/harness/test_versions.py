"""The harness reads version texts as the programs do (src/base/version.cc):
the expected numbers are what ParseVersionText gives for the same texts."""
import pytest

from harness.versions import version_number


@pytest.mark.parametrize("text, expected", [
    ("1.0.3", 10003),
    ("0.9.1", 9001),           # package name Verpatch09001.qvk
    ("1.10.0", 110000),        # joined "110000", not 2.0.0's 20000
    ("1.2.3456", 123456),
    ("2*0*100", 20100),
    ("..1..2...3.", 12003),
    ("1.2.3.4", 12003),
    (" 1. +2.\t3", 12003),
    ("1.2.3abc", 12003),
    ("1.x.3", 10003),
    ("1.2", 12000),
    ("", 0),
    ("-1.0.0", 0),
    ("1.-2.3", 1),
    ("9.9.99999999999", 2147483647),
    ("\u0661.2.3", 2003),
])
def test_version_number_agrees_with_the_programs(text, expected):
    assert version_number(text) == expected
