#!/usr/bin/env python3
"""Serves the built web page on 127.0.0.1 (make serve).

A static server is all the page needs. A busy port is said in one line with
the option that picks another, instead of a traceback.
"""
import argparse
import errno
import functools
import http.server
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=8000)
    ap.add_argument("--directory", default="build/web")
    a = ap.parse_args()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=a.directory)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), handler)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            print(f"make serve: port {a.port} on 127.0.0.1 is busy (another server runs there); "
                  f"pick another with make serve PORT={a.port + 1}", file=sys.stderr)
        else:
            print(f"make serve: cannot listen on 127.0.0.1:{a.port}: {e.strerror}", file=sys.stderr)
        return 1
    print(f"The virtual board on http://127.0.0.1:{a.port}/ (Ctrl-C ends the server)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
