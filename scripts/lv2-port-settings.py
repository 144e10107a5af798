#!/usr/bin/env python3
"""Reads `lv2info PLUGIN_URI` on standard input and prints GStreamer property
settings that together give every control input each end of its range: one line
with every control at its minimum, one with every control at its maximum, and one
more for each further choice of the enumeration with the most choices. Toggles
are false and true, enumerations go through their scale points, integers are
written as integers, other controls as floats.
    lv2info urn:tessel51:stereo | python3 scripts/lv2-port-settings.py
"""
import re
import sys

LV2 = "http://lv2plug.in/ns/lv2core#"


def ports(text):
    for block in re.split(r"\n\tPort \d+:\n", text)[1:]:
        port = {"types": [], "props": [], "points": []}
        key = None
        for line in block.splitlines():
            m = re.match(r"\t\t(\w[\w ]*):\s*(.*)$", line)
            if m:
                key, value = m.group(1), m.group(2)
                if key == "Type":
                    port["types"].append(value)
                elif key == "Properties":
                    port["props"].append(value)
                elif key != "Scale Points":
                    port[key] = value
                continue
            point = re.match(r"\t\t\t(-?[\d.]+) = ", line)
            if point and key == "Scale Points":
                port["points"].append(float(point.group(1)))
            elif line.startswith("\t\t ") and key in ("Type", "Properties"):
                port["types" if key == "Type" else "props"].append(line.strip())
        yield port


def main():
    controls = [p for p in ports(sys.stdin.read())
                if LV2 + "ControlPort" in p["types"] and LV2 + "InputPort" in p["types"]]
    if not controls:
        sys.exit("lv2-port-settings: no control inputs in the lv2info text")
    choices = max([len(p["points"]) for p in controls if LV2 + "enumeration" in p["props"]] + [2])
    for run in range(choices):
        settings = []
        for p in controls:
            name = p["Symbol"].replace("_", "-")
            lo, hi = float(p["Minimum"]), float(p["Maximum"])
            if LV2 + "toggled" in p["props"]:
                value = "true" if run % 2 else "false"
            elif LV2 + "enumeration" in p["props"]:
                points = sorted(p["points"])
                value = "%d" % points[min(run, len(points) - 1)]
            else:
                v = lo if run == 0 else hi if run == 1 else (lo + hi) / 2
                value = "%d" % round(v) if LV2 + "integer" in p["props"] else "%g" % v
            settings.append("%s=%s" % (name, value))
        print(" ".join(settings))


main()
