#!/usr/bin/env python3
"""The import's peer: reads an export file and writes it into a new SQLite file, one row per
record (a session's bag items in a table of their own), in WAL mode with synchronous FULL, all
in one transaction. Prints the milliseconds it took, parsing included."""
import json
import sqlite3
import sys
import time


def main():
    source, target = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    with open(source, "rb") as f:
        doc = json.loads(f.read())
    db = sqlite3.connect(target, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=FULL")
    db.execute("BEGIN")
    db.execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)")
    db.executemany("INSERT INTO settings VALUES (?, ?)",
                   ((k, json.dumps(v, ensure_ascii=False)) for k, v in (doc.get("settings") or {}).items()))
    db.execute("CREATE TABLE session_items (id INTEGER PRIMARY KEY, session_id INTEGER, data TEXT)")
    for key, value in doc.items():
        if not isinstance(value, list):
            continue
        db.execute(f'CREATE TABLE "{key}" (id INTEGER PRIMARY KEY, data TEXT)')
        rows = []
        items = []
        for r in value:
            if key == "upgrade_sessions":
                for it in r.pop("items", []):
                    items.append((it.get("id"), r.get("id"), json.dumps(it, ensure_ascii=False)))
            rows.append((r.get("id"), json.dumps(r, ensure_ascii=False)))
        db.executemany(f'INSERT INTO "{key}" VALUES (?, ?)', rows)
        db.executemany("INSERT INTO session_items VALUES (?, ?, ?)", items)
    db.execute("COMMIT")
    db.close()
    print(f"{(time.perf_counter() - start) * 1000:.1f}")


if __name__ == "__main__":
    main()
