"""The second client of the broker tests: takes the messages corvane cfx
published off a queue, with Debian's Qpid Proton for Python.

  amqp_client.py receive URL ADDRESS
      prints every message on the queue as one JSON line (body, properties,
      application properties) until it has waited 3 s for the next one; at
      most 10,000 messages and 120 s. A node just restarted after a kill may
      take a while to answer the link's opening: that is tried again, for
      up to 60 s. For RabbitMQ, ADDRESS /amq/queue/NAME
      reads the queue NAME as it is (/queue/NAME would declare it anew).
"""
import json
import sys
import time

from proton.utils import BlockingConnection
from proton import Timeout


def text(value):
    if value is None:
        return None
    if isinstance(value, (bytes, memoryview)):
        return bytes(value).decode("utf-8")
    return str(value)


def open_receiver(url, address):
    deadline = time.monotonic() + 60
    while True:
        connection = BlockingConnection(url, timeout=10, allowed_mechs="ANONYMOUS")
        try:
            return connection, connection.create_receiver(address)
        except Timeout:
            try:
                connection.close()
            except Timeout:
                pass
            if time.monotonic() > deadline:
                raise
            print(f"amqp_client.py: opening {address} timed out; trying again", file=sys.stderr)


def receive(url, address):
    connection, receiver = open_receiver(url, address)
    try:
        started = time.monotonic()
        for _ in range(10000):
            if time.monotonic() - started > 120:
                break
            try:
                message = receiver.receive(timeout=3)
            except Timeout:
                break
            receiver.accept()
            print(json.dumps({
                "body": text(message.body),
                "id": text(message.id),
                "subject": message.subject,
                "reply_to": message.reply_to,
                "to": message.address,
                "content_type": message.content_type,
                "creation_time_ms": round(message.creation_time * 1000) if message.creation_time else None,
                "durable": message.durable,
                "properties": {k: text(v) for k, v in (message.properties or {}).items()},
            }), flush=True)
    finally:
        connection.close()


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "receive":
        sys.exit("usage: amqp_client.py receive URL ADDRESS")
    receive(sys.argv[2], sys.argv[3])
