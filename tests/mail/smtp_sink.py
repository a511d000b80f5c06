#!/usr/bin/python3
"""A local SMTP server for the mail tests.

Listens on 127.0.0.1 at a free port and prints the port on the first line of its output.
Every accepted message is stored in the folder given as the first argument: NNN.eml holds the
message as received and NNN.json (written after it) the envelope. Recipients whose address
begins with "refused" are refused. A second argument is the largest message taken, in bytes,
as a mail provider's limit: larger ones are refused with 552. The server ends when its standard
input is closed.
"""
import asyncio
import json
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 OK"


async def main():
    loop = asyncio.get_running_loop()
    sink = Sink(sys.argv[1])
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 33554432
    server = await loop.create_server(
        lambda: SMTP(sink, decode_data=False, data_size_limit=limit), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()
    await server.wait_closed()


asyncio.run(main())
