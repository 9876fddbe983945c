"""The X server's view of the application's windows, for what WebDriver cannot see: native
dialogs, and what a desktop reads of a window (its class and icon). Talks Xlib through ctypes
(libX11 comes with GTK). Standard library only.

    with X11Windows(app.display.display) as x:
        before = x.shown()                    # {window id: title} of the shown top-level windows
        ...
        x.wm_class(window)                    # ("instance", "class")
        x.icons(window)                       # [(width, height, ARGB pixels), ...]
        x.close(window)                       # as a window manager's close button does
"""

import ctypes
import ctypes.util

IS_VIEWABLE = 2
CLIENT_MESSAGE = 33


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class X11Windows:
    def __init__(self, display):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self._x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                         ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        # A window may go away between listing and asking about it: ignore such errors.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self._on_error)
        self._display = x.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError(f"cannot open the X display {display}")

    def _cardinals(self, window, name, limit):
        """Up to limit items of a window's 32-bit CARDINAL property, or None when it has none."""
        x, d = self._x, self._display
        kind, size = ctypes.c_ulong(), ctypes.c_int()
        items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        cardinal = 6  # XA_CARDINAL
        if x.XGetWindowProperty(d, window, x.XInternAtom(d, name, 0), 0, limit, 0, cardinal,
                                ctypes.byref(kind), ctypes.byref(size), ctypes.byref(items), ctypes.byref(after),
                                ctypes.byref(data)) != 0 or not data.value:
            return None
        # Xlib hands 32-bit items over as C longs, sign-extended.
        values = ([v & 0xFFFFFFFF for v in ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:items.value]]
                  if size.value == 32 else None)
        x.XFree(data)
        return values

    def pid_of(self, window):
        """The process a window says it belongs to (_NET_WM_PID), or None."""
        values = self._cardinals(window, b"_NET_WM_PID", 1)
        return values[0] if values and len(values) == 1 else None

    def wm_class(self, window):
        """The (instance, class) pair of a window's WM_CLASS, or None."""
        hint = _ClassHint()
        if not self._x.XGetClassHint(self._display, window, ctypes.byref(hint)):
            return None
        pair = tuple((ctypes.cast(p, ctypes.c_char_p).value or b"").decode("utf-8", "replace")
                     for p in (hint.res_name, hint.res_class))
        for p in (hint.res_name, hint.res_class):
            if p:
                self._x.XFree(p)
        return pair

    def icons(self, window):
        """The images of a window's _NET_WM_ICON as (width, height, pixels), pixels as ARGB integers
        row by row."""
        values = self._cardinals(window, b"_NET_WM_ICON", 1 << 22) or []
        images = []
        while len(values) >= 2:
            width, height = values[0], values[1]
            images.append((width, height, values[2:2 + width * height]))
            values = values[2 + width * height:]
        return images

    def shown(self, pid=None):
        """{window: title} of the viewable windows right below the root (the top-level ones), of
        the process pid only when given (other tests may share the display)."""
        x, d = self._x, self._display
        x.XSync(d, 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count)):
            return {}
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        found = {}
        for window in windows:
            attributes = _Attributes()
            if not x.XGetWindowAttributes(d, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != IS_VIEWABLE or attributes.override_redirect:
                continue
            if pid is not None and self.pid_of(window) != pid:
                continue
            name = ctypes.c_char_p()
            title = ""
            if x.XFetchName(d, window, ctypes.byref(name)) and name.value is not None:
                title = name.value.decode("utf-8", "replace")
                x.XFree(name)
            found[window] = title
        return found

    def close(self, window):
        """Asks the window to close (WM_DELETE_WINDOW), as a window manager would."""
        x, d = self._x, self._display
        event = _Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(d, window, 0, 0, ctypes.byref(event))
        x.XFlush(d)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None
