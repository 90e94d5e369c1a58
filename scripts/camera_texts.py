"""Camera-file texts shared by the command's tests and the fuzz seeds."""

K_FLAT = "[ 525.0, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1 ]"
KINDS = ("yaml-flow", "yaml-block", "yaml-dashes", "json", "xml")


def nested(kind, levels):
    """A valid camera file (K as a flat list) with an extra key, nested
    `levels` deep in all, counting the top level: the readers take 16 levels
    and refuse 17."""
    inner = levels - 1
    k = "K: %s\n" % K_FLAT
    if kind == "yaml-flow":
        return "%YAML:1.0\n" + k + "extra: " + "[" * inner + "]" * inner + "\n"
    if kind == "yaml-block":
        return "%YAML:1.0\n" + k + "".join(" " * i + "k%d:\n" % i for i in range(inner)) + " " * inner + "v: 1\n"
    if kind == "yaml-dashes":
        return "%YAML:1.0\n" + k + "extra:\n  " + "- " * inner + "1\n"
    if kind == "json":
        return '{ "K": %s, "extra": ' % K_FLAT + "[" * inner + "]" * inner + " }\n"
    assert kind == "xml", kind
    return ('<?xml version="1.0"?>\n<opencv_storage>\n<K>%s</K>\n' % K_FLAT.strip("[ ]").replace(",", "")
            + "<a>" * inner + "</a>" * inner + "</opencv_storage>\n")
