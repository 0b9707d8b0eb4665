"""INI text as the game's files hold it: sections of key=value lines, CRLF."""


def ini_text(sections):
    """`sections`: section name -> {key: value}, in order."""
    return "".join(f"[{name}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in values.items())
                   for name, values in sections.items())
