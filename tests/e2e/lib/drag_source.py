#!/usr/bin/python3
"""A small window that offers files as a text/uri-list drag, as a file
manager does. The tests move a real X pointer from it with xdotool.

    drag_source.py TITLE X Y FILE...

Prints "ready" once the window is on the screen."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

title, x, y, *files = sys.argv[1:]
uris = [GLib.filename_to_uri(f, None) for f in files]

window = Gtk.Window(title=title)
window.set_default_size(160, 120)
window.move(int(x), int(y))
box = Gtk.EventBox()
box.add(Gtk.Label(label=f"{len(uris)} files"))
window.add(box)

box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)


box.connect("drag-data-get", on_get)
window.connect("destroy", Gtk.main_quit)


def on_mapped(*_):
    print("ready", flush=True)
    return False


window.connect("map-event", on_mapped)
window.show_all()
Gtk.main()
