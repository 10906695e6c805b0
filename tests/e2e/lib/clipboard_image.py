#!/usr/bin/python3
"""Prints the size of the picture on the clipboard as WIDTHxHEIGHT, or
"none" when the clipboard holds no picture.

    clipboard_image.py"""
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

pixbuf = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_image()
print("none" if pixbuf is None else f"{pixbuf.get_width()}x{pixbuf.get_height()}")
