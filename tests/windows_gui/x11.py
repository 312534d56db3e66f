"""The test's own connection to the X server, through libX11 (ctypes): it
plays the window manager's part in the _NET_WM_PING exchange, sends the close
request a window manager sends, and owns a window that can take the keyboard
focus away from the program.

Under Xvfb there is no window manager. The answer to a ping goes to the root
window with the substructure masks, and the X server hands it only to the
client that holds substructure redirection there: the test takes that part
for the time of one ping and, as a window manager does, lets through what
the program maps or moves meanwhile.
"""
import ctypes
import ctypes.util
import select
import time

CLIENT_MESSAGE = 33
MAP_REQUEST = 20
CONFIGURE_REQUEST = 23
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20
REVERT_TO_PARENT = 2


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class MapRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class ConfigureRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("detail", ctypes.c_int),
                ("value_mask", ctypes.c_ulong)]


class WindowChanges(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("sibling", ctypes.c_ulong), ("stack_mode", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("map", MapRequest),
                ("configure", ConfigureRequest), ("pad", ctypes.c_long * 24)]


class Display:
    def __init__(self, name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XConfigureWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + name)
        self.root = x.XDefaultRootWindow(self.display)
        self.protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.ping_atom = x.XInternAtom(self.display, b"_NET_WM_PING", 0)
        self.delete_atom = x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.stamp = 1000

    def close(self):
        self.x.XCloseDisplay(self.display)

    def _send_protocol(self, window, protocol, stamp):
        event = Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = self.protocols
        event.client.format = 32
        event.client.data[0] = protocol
        event.client.data[1] = stamp
        event.client.data[2] = window
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)

    def request_close(self, window):
        """What a window manager sends when the person closes the window."""
        self._send_protocol(window, self.delete_atom, 0)

    def _handle_events(self, stamp):
        answered = False
        event = Event()
        while self.x.XPending(self.display) > 0:
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if event.type == CLIENT_MESSAGE:
                c = event.client
                if (stamp and c.message_type == self.protocols and c.data[0] == self.ping_atom
                        and (c.data[1] & 0xFFFFFFFF) == stamp):
                    answered = True
            elif event.type == MAP_REQUEST:
                self.x.XMapWindow(self.display, event.map.window)
            elif event.type == CONFIGURE_REQUEST:
                r = event.configure
                changes = WindowChanges(r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail)
                self.x.XConfigureWindow(self.display, r.window, r.value_mask & 0x7F, ctypes.byref(changes))
        self.x.XFlush(self.display)
        return answered

    def ping(self, window, limit):
        """Sends _NET_WM_PING; the seconds the answer took, or None."""
        self.x.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY | SUBSTRUCTURE_REDIRECT)
        self.stamp += 1
        stamp = self.stamp
        self._send_protocol(window, self.ping_atom, stamp)
        sent = time.monotonic()
        answer = None
        fd = self.x.XConnectionNumber(self.display)
        while answer is None and time.monotonic() - sent < limit:
            if self._handle_events(stamp):
                answer = time.monotonic() - sent
                break
            select.select([fd], [], [], 0.02)
        self.x.XSelectInput(self.display, self.root, 0)
        self.x.XSync(self.display, 0)
        self._handle_events(0)  # requests redirected before the part was given up
        return answer

    def focus_window(self):
        """A small window of the test's own, holding the keyboard focus: a
        later hand-over of the foreground shows as the focus moving away."""
        window = self.x.XCreateSimpleWindow(self.display, self.root, 0, 700, 40, 40, 0, 0, 0xFFFFFF)
        self.x.XMapWindow(self.display, window)
        self.x.XSync(self.display, 0)
        return window

    def take_focus(self, window):
        self.x.XSetInputFocus(self.display, window, REVERT_TO_PARENT, 0)
        self.x.XSync(self.display, 0)
