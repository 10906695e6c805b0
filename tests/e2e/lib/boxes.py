#!/usr/bin/python3
# The message boxes (GTK's alerts) that the programs on an accessibility bus
# show, read as a screen reader reads them, printed as one JSON line:
# [{"texts": [label, ...], "buttons": [label, ...]}, ...].
#   boxes.py            (the bus is AT_SPI_BUS_ADDRESS's)
import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def gather(node, box, depth=0):
    if node is None or depth > 30:
        return
    role = node.get_role_name()
    if role == "label":
        box["texts"].append(node.get_name())
    elif role == "push button":
        box["buttons"].append(node.get_name())
    for i in range(node.get_child_count()):
        gather(node.get_child_at_index(i), box, depth + 1)


boxes = []
desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(a)
    if app is None:
        continue
    for w in range(app.get_child_count()):
        window = app.get_child_at_index(w)
        if window is not None and window.get_role_name() == "alert":
            box = {"texts": [], "buttons": []}
            gather(window, box)
            boxes.append(box)
print(json.dumps(boxes))
