#!/usr/bin/env python3
"""Writes the seed inputs of the preset-load and page-message fuzz targets into
fuzz/corpus/preset_load and fuzz/corpus/page_message: preset files laid out field by field
(big-endian header, "CcnK", "FPCh" or "FxCk") and page messages as the page and the key
scripts post them; and two host states of the state-restore target (fuzz/corpus/state_restore):
a learned state, bypassed, and the state that plays the largest gains (every band read at
-70.5 LUFS, so each learns its target + 70.5 dB, at full amount with the high-pass at 200 Hz)."""
import base64
import json
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")

STATE = (b'{"bandslevel":[-28.5,-29.0,null,-46.25,-33.5,-70.0],"eqdata":[920.0,1.5,-3.0,0.0,12.25,-0.5,0.0],'
         b'"params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":-37.5},'
         b'{"name":"EQ Amount","value":12.5},{"name":"High pass","value":110.0}],"version":"1.1.2"}')


def header(form, size, name=b"Empty", count=4):
    return (b"CcnK" + struct.pack(">i", size) + form + struct.pack(">iiii", 1, 0x354C616F, 10102, count) +
            name.ljust(28, b"\0"))


def fpch(state_part, name=b"Empty"):
    return header(b"FPCh", 60 + len(state_part), name) + struct.pack(">i", len(state_part)) + state_part


def fxck(values, name=b"List"):
    body = b"".join(struct.pack(">f", v) for v in values)
    return header(b"FxCk", 56 + len(body), name) + body


def chunk(text):
    return struct.pack("<i", len(text)) + text


def preset_seeds():
    framework_header = bytes([0x74, 0x66, 0x66, 0x70, 0x00, 0x00, 0x01, 0x00])
    good = fpch(framework_header + chunk(STATE), b"Warm")
    return {
        "fpch_state": good,
        "fpch_without_header": fpch(chunk(STATE)),
        "fpch_plain_params": fpch(struct.pack("<dddd", 0.0, 10.0, 20.0, 300.0)),
        "fxck_params": fxck([0.0, 0.25, 0.5, 1.0 / 3.0]),
        "truncated": good[:-10],
        "header_only": good[:60],
    }


def samfui(tag, payload):
    return b"\x01" + struct.pack(">h", tag) + payload


def posted(obj):
    return b"\x00" + json.dumps(obj, separators=(",", ":")).encode()


def page_seeds():
    return {
        "spvfui": posted({"msg": "SPVFUI", "paramIdx": 2, "value": 0.25}),
        "bpcfui": posted({"msg": "BPCFUI", "paramIdx": 1}),
        "samfui_raw": posted({"msg": "SAMFUI", "msgTag": 999, "ctrlTag": -1,
                              "data": base64.b64encode(b'{"dark":"1"}').decode()}),
        "skpfui": posted({"msg": "SKPFUI", "keyCode": 32, "utf8": " ", "S": False, "C": False, "A": False,
                          "isUp": False}),
        "kp32": b'\x00"kp32"',
        "factory_empty": samfui(100, b"Empty"),
        "user_load": samfui(101, b"Warm"),
        "user_save": samfui(102, b"Warm"),
        "user_save_outside": samfui(102, b"../x"),
        "ui_mode": samfui(999, b'{"dark":"2"}'),
        "resize": samfui(-99, b'{"x":1200,"y":555.5}'),
    }


def host_state(text, bypassed):
    return chunk(text) + struct.pack("<i", bypassed)


def state_seeds():
    largest = (b'{"bandslevel":[-70.5,-70.5,-70.5,-70.5,-70.5,-70.5],"eqdata":[200.0,43.5,38.5,37.5,36.5,36.5,34.5],'
               b'"params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},'
               b'{"name":"EQ Amount","value":100.0},{"name":"High pass","value":200.0}],"version":"1.1.2"}')
    return {"learned_together": host_state(STATE, 1), "largest_gains": host_state(largest, 0)}


def write(folder, seeds):
    path = os.path.join(ROOT, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("preset_load", preset_seeds())
    write("page_message", page_seeds())
    write("state_restore", state_seeds())
