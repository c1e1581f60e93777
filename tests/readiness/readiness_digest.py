"""An independent encoder of the readiness snapshot digest, for the tests: the store's rows of the
22 tables read with Python's own sqlite3 module, each value encoded by its storage class as
typeof() names it, the rows of a table sorted as byte strings, everything fed to hashlib.

    python3 readiness_digest.py <database file> <store> <terminal>
"""

import hashlib
import sqlite3
import struct
import sys

TABLES = [
    "terminal_bindings", "local_sale_outbox", "pdv_operations", "cash_operations", "finance_outbox",
    "operational_outbox", "ux_outbox", "product_admin_outbox", "patch30_outbox", "card_settlement_outbox",
    "local_sale_sync_control", "cash_sessions", "finance_records", "finance_entries", "card_closing_settlements",
    "card_closing_sources", "card_settlements", "cash_movements", "ux_preferences", "ux_customers", "pdv_heads",
    "customer_aliases",
]


def u64(value):
    return struct.pack("<Q", value)


def encode(kind, value):
    if kind == "null":
        return b"\x00" + u64(0)
    if kind == "integer":
        return b"\x01" + u64(8) + struct.pack("<q", value)
    if kind == "real":
        return b"\x02" + u64(8) + struct.pack("<d", value)
    tag = b"\x03" if kind == "text" else b"\x04"
    return tag + u64(len(value)) + bytes(value)


def main(path, store, terminal):
    con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    con.text_factory = bytes  # the text's bytes as stored
    digest = hashlib.sha256()
    digest.update(b"vexul-primary-readiness-v1\x00" + store.encode() + terminal.encode())
    for table in TABLES:
        columns = [row[1].decode() for row in con.execute("PRAGMA table_info(%s)" % table)]
        select = ",".join('typeof("%s"),"%s"' % (c, c) for c in columns)
        rows = []
        for row in con.execute("SELECT %s FROM %s WHERE establishment_id=?" % (select, table), (store,)):
            rows.append(b"".join(encode(row[i].decode(), row[i + 1]) for i in range(0, len(row), 2)))
        rows.sort()
        digest.update(table.encode() + u64(len(rows)))
        for encoded in rows:
            digest.update(u64(len(encoded)) + encoded)
    print(digest.hexdigest())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
