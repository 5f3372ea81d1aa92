"""The accept loop the test servers share: each connection is served on its own thread until the server
stops, and a peer that goes away ends only its own session."""
import socket
import threading


def accepted(listener, stop):
    """The connections of a listener until stop is set."""
    listener.settimeout(0.5)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        yield conn


def serve_each(listener, stop, session, small_window=False):
    """Runs session(conn) for each connection on a thread of its own. With small_window the receive buffer
    is small, so that the sender feels the server's pace at once."""
    for conn in accepted(listener, stop):
        if small_window:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)

        def run(c=conn):
            with c:
                try:
                    session(c)
                except OSError:
                    pass
        threading.Thread(target=run, daemon=True).start()
