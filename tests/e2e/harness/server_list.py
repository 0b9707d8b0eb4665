"""Server lists as the game's servers publish them (serverlist.xml)."""


def server_list(required, zones):
    """The short form: `required` the lowest version number allowed, zones
    (name, preferred, link) tuples, every zone at 127.0.0.1."""
    body = "".join(f'<zone n="{n}" p="{p}" a="127.0.0.1" l="{link}" e="0"/>' for n, p, link in zones)
    return f'<?xml version="1.0" encoding="UTF-8"?><list v="{required}">{body}</list>'.encode()


def server_list_xml(required_version, zones):
    """The long form with a server in each zone; zones: (name, preferred,
    address, link) tuples."""
    items = "".join(f'  <zone name="{n}" preferred="{p}" address="{a}" link="{l}" extra="0">\n'
                    f'    <server name="{n}-1" a="1" b="2" c="x" d="y"/>\n  </zone>\n'
                    for n, p, a, l in zones)
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<serverlist version="{required_version}">\n'
            f'{items}</serverlist>\n').encode("utf-8")


DEFAULT_ZONES = [("东部一区", 0, "127.0.0.1:7001", "zone=east"), ("西部二区", 1, "127.0.0.1:7002", "zone=west")]
