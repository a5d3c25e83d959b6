"""A tiny DNS responder for the OpenVPN lab: answers A queries over UDP for the names it is
given and nothing else, so a test can tell which lookups really reached it.

    python3 dns_responder.py --listen ADDR [--port 53] [--allow NET/BITS]... --log FILE
                             --ready FILE [--silent] NAME=ADDRESS...

- A query for a known name gets its address (TTL 0, so nothing caches it); an AAAA query for a
  known name gets an empty answer; any other name gets NXDOMAIN.
- A query from outside every --allow network is refused (REFUSED), so a lookup that did not come
  through the tunnel fails.
- Every query is appended to the log as "SOURCE NAME TYPE OUTCOME" (TYPE: A, AAAA or the number;
  OUTCOME: answered, empty, nxdomain, refused).
- With --silent it answers nothing at all (a resolver that never answers); every query is
  still logged, with the OUTCOME "ignored".
- Once the socket is bound, the --ready file is written. It runs until it is stopped; a malformed
  packet is dropped.
"""

from __future__ import annotations

import argparse
import ipaddress
import socket
import struct
import sys

TYPE_A = 1
TYPE_AAAA = 28
CLASS_IN = 1
RCODE_NXDOMAIN = 3
RCODE_REFUSED = 5
MAX_NAME = 255


def parse_question(packet: bytes) -> tuple[str, int, int, int] | None:
    """(name, type, class, end offset) of the first question, or None when malformed."""
    if len(packet) < 12:
        return None
    _, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000 or qdcount != 1:  # a response, or not exactly one question
        return None
    labels, at = [], 12
    while True:
        if at >= len(packet):
            return None
        length = packet[at]
        at += 1
        if length == 0:
            break
        if length > 63 or at + length > len(packet):  # compression is never used in questions
            return None
        labels.append(packet[at:at + length].decode("ascii", errors="replace").lower())
        at += length
        if sum(len(l) + 1 for l in labels) > MAX_NAME:
            return None
    if at + 4 > len(packet):
        return None
    qtype, qclass = struct.unpack("!HH", packet[at:at + 4])
    return ".".join(labels), qtype, qclass, at + 4


def reply(packet: bytes, question_end: int, rcode: int, answer: bytes | None) -> bytes:
    query_id, flags = struct.unpack("!HH", packet[:4])
    # QR and AA set; opcode and RD copied from the query.
    out_flags = 0x8000 | (flags & 0x7800) | 0x0400 | (flags & 0x0100) | rcode
    header = struct.pack("!HHHHHH", query_id, out_flags, 1, 1 if answer else 0, 0, 0)
    body = packet[12:question_end]
    if answer:
        # The name as a pointer to the question's (offset 12), type A, class IN, TTL 0.
        body += struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, 0, 4) + answer
    return header + body


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="dns_responder")
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--allow", action="append", default=[])
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args(argv)

    known: dict[str, bytes] = {}
    for item in args.names:
        name, _, address = item.partition("=")
        known[name.lower().rstrip(".")] = ipaddress.IPv4Address(address).packed
    allowed = [ipaddress.ip_network(n) for n in args.allow]

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.listen, args.port))
    with open(args.ready, "w") as ready:
        ready.write(f"{args.listen}:{args.port}\n")
    log = open(args.log, "a", buffering=1)
    while True:
        packet, (source, port) = sock.recvfrom(4096)
        question = parse_question(packet)
        if question is None:
            continue
        name, qtype, qclass, end = question
        kind = {TYPE_A: "A", TYPE_AAAA: "AAAA"}.get(qtype, str(qtype))
        if args.silent:
            log.write(f"{source} {name} {kind} ignored\n")
            continue
        if allowed and not any(ipaddress.ip_address(source) in net for net in allowed):
            outcome, rcode, answer = "refused", RCODE_REFUSED, None
        elif name not in known or qclass != CLASS_IN:
            outcome, rcode, answer = "nxdomain", RCODE_NXDOMAIN, None
        elif qtype == TYPE_A:
            outcome, rcode, answer = "answered", 0, known[name]
        else:
            outcome, rcode, answer = "empty", 0, None
        log.write(f"{source} {name} {kind} {outcome}\n")
        sock.sendto(reply(packet, end, rcode, answer), (source, port))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
