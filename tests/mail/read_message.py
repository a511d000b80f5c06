#!/usr/bin/python3
"""Parses a stored message with Python's email package and prints what the tests check, as
JSON: headers decoded, addresses as [name, address] pairs, the plain-text body, and each
attachment's file name and bytes (base64)."""
import base64
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_bytes(f.read(), policy=email.policy.default)


def addresses(header):
    value = msg[header]
    if value is None:
        return []
    return [[a.display_name, a.addr_spec] for a in value.addresses]


body = msg.get_body(preferencelist=("plain",))
result = {
    "subject": msg["subject"],
    "subject_count": len(msg.get_all("subject", [])),
    "from": addresses("from"),
    "to": addresses("to"),
    "has_bcc": msg["bcc"] is not None,
    "date": msg["date"] is not None and msg["date"].datetime is not None,
    "message_id": msg["message-id"] or "",
    "mime_version": msg["mime-version"] or "",
    "body": body.get_content() if body is not None else None,
    "body_charset": body.get_content_charset() if body is not None else None,
    "attachments": [
        {
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "encoding": part["content-transfer-encoding"],
            "data": base64.b64encode(part.get_content()).decode("ascii"),
        }
        for part in msg.iter_attachments()
    ],
    "defects": [str(d) for d in msg.defects],
}
print(json.dumps(result))
