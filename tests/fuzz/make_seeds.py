#!/usr/bin/env python3
"""Writes the seed files in tests/fuzz/corpus/<target>/ (committed; run again
only to change them). Each seed is one realistic input in the target's
encoding, described at the top of tests/fuzz/fuzz_<target>.cpp. Regression
seeds found by fuzzing are kept as files of their own and not written here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- settings: a write (key byte, value byte + value bytes), the batch byte
# (count of further writes, 8: no file at the start), those writes, the file --
KEYS = ["Left", "Top", "ALeft", "ATop", "AWidth", "AHeight", "ACapWidth", "ACapHeight", "AData129",
        "Adata129", "AJudge", "ABuzzer", "UsbUse", "UsbNo", "UsbXor", "MakerUrl", "AData1", "AData12",
        "AData2", "AData255"]


def key_byte(key, spelling=0):
    return bytes([KEYS.index(key) + spelling * len(KEYS)])


def number(n):
    return bytes([0]) + struct.pack("<i", n)


def raw(value):
    assert len(value) < 64
    return bytes([3 + 4 * len(value)]) + value


def any_key(key):
    assert 0 < len(key) < 16
    n = 3 * len(KEYS)
    return bytes([n + (len(key) - n) % 16]) + key


def more(*writes, no_file=False):
    assert len(writes) < 8
    return bytes([len(writes) | (8 if no_file else 0)]) + b"".join(writes)


SJIS = "ソルベナ設定".encode("shift_jis")
UTF8 = "設定ファイル 検査条件".encode("utf-8")

model = b"[VideoCap]\r\nLeft=100\r\nTop=100\r\n"
model += b"".join(b"AData%d=%d\r\n" % (i, 200 + i % 11) for i in (1, 2, 12, 128, 129, 130, 255))
model += (b"ACapWidth=640\r\nACapHeight=480\r\nALeft=120\r\nATop=80\r\nAWidth=60\r\nAHeight=60\r\n"
          b"AJudge=10\r\nABuzzer=2\r\nUsbUse=1\r\nUsbNo=1\r\nUsbXor=0\r\nMakerUrl=https://example.co.jp/support\r\n")
write("settings", "program-written-crlf", key_byte("AData129") + number(205) + more(
      key_byte("ALeft") + number(130), key_byte("ATop") + number(90), key_byte("AWidth") + number(40),
      key_byte("AHeight") + number(45), key_byte("AJudge") + number(12), key_byte("ABuzzer") + number(3),
      key_byte("Adata129") + number(206)) + model)

write("settings", "hand-edited-lf-utf8-quotes", key_byte("Adata129") + number(-7) +
      more(key_byte("Left", 1) + number(3), key_byte("MakerUrl") + raw(b"http://example.jp/"),
           key_byte("AData12") + number(2147483647)) +
      b"; " + UTF8 + b"\n[VideoCap]\n# " + UTF8 + b"\n  left = \"120\"  \n\tTop='80'\nAJudge=\" 15 \"\n"
      b"adata129 = 355\nUsbNo=+2\nUsbXor=0x1F\n\n[Other]\nLeft=9\n")

write("settings", "shift-jis-comments-two-sections", key_byte("ABuzzer", 2) + number(3) + more() +
      b"[Other]\r\n; " + SJIS + b"\r\nABuzzer=1\r\n\r\n[ videocap ]\r\n; " + SJIS + b"\r\n"
      b"AWidth=70\r\nAHeight=70\r\n\r\n[VideoCap]\r\nABuzzer=2\r\n")

write("settings", "unterminated-no-section", key_byte("Left") + number(-2147483648) +
      more(key_byte("Top") + number(-1), any_key(b"[Top") + number(1)) +
      b"; only a comment, no VideoCap section\r\nLeft=5")

write("settings", "empty-file", key_byte("UsbUse") + number(1) +
      more(key_byte("UsbNo") + number(1), key_byte("UsbXor") + number(0), no_file=True))

write("settings", "odd-values-nul-mixed-ends", key_byte("Top", 1) + number(2147483647) + more() +
      b"[VIDEOCAP]\nLeft=99999999999\r\nTop=-2147483649\n\x00nul=\x00\r\nAJudge=+ 5\nABuzzer= 12abc\n"
      b"UsbNo=\n[VideoCap\nAWidth\n=9\nMakerUrl = http://example.jp/a=b \r\n[VideoCap]\nLeft=1\n")

write("settings", "header-only-unterminated", key_byte("ACapWidth") + number(320) +
      more(key_byte("ACapHeight") + number(240)) + b"[VideoCap]")

write("settings", "refused-key", any_key(b"Le=ft") + number(1) +
      more(key_byte("UsbNo") + raw(b"1\n"), no_file=True) + b"[VideoCap]\r\nLeft=1\r\n")

write("settings", "refused-value-line-break", key_byte("MakerUrl") + raw(b"http://x\r\n[Other]") +
      more(key_byte("MakerUrl", 2) + raw(b"http://example.jp/b")) +
      b"[VideoCap]\r\nMakerUrl=http://example.jp/\r\n")

write("settings", "text-value-blanks", key_byte("MakerUrl") + raw(b"  https://example.co.jp/  ") + more() +
      b"[VideoCap]\n\n  \nMakerUrl\n")


# --- bmp: the file bytes ---------------------------------------------------------
# region: four numbers for header bytes 38..53, which the reader ignores and
# the fuzzer measures as a region of the image.
def bmp(width, height, rows, info_size=40, offset=None, planes=1, bits=24, compression=0, tail=b"",
        region=(2835, 2835, 0, 0)):
    header_end = 14 + info_size
    offset = header_end if offset is None else offset
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiii", info_size, width, height, planes, bits, compression, len(pixels),
                       *region)
    info += b"\0" * (info_size - len(info))
    gap = b"\0" * (offset - header_end)
    size = offset + len(pixels) + len(tail)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + gap + pixels + tail


def rows_of(width, height, padded=True):
    stride = (width * 3 + 3) // 4 * 4 if padded else width * 3
    out = []
    for y in range(height):
        row = bytes((x * 40 + y * 7 + c * 90) % 256 for x in range(width) for c in range(3))
        out.append(row + b"\xAA" * (stride - len(row)))
    return out


write("bmp", "bottom-up-4x3", bmp(4, 3, rows_of(4, 3)))
write("bmp", "bottom-up-padded-3x2", bmp(3, 2, rows_of(3, 2)))
write("bmp", "measured-region-9x7", bmp(9, 7, rows_of(9, 7), region=(2, 1, 6, 5)))
write("bmp", "measured-region-past-edge-9x7", bmp(9, -7, rows_of(9, 7), region=(4, 3, 6, 5)))
write("bmp", "top-down-padded-5x4", bmp(5, -4, rows_of(5, 4)))
write("bmp", "gap-before-pixels-and-tail-2x2", bmp(2, 2, rows_of(2, 2), offset=70, tail=b"trailer"))
write("bmp", "v5-header-1x1", bmp(1, 1, rows_of(1, 1), info_size=124))
write("bmp", "last-row-padding-missing-3x2", bmp(3, 2, rows_of(3, 2))[:-3])
write("bmp", "os2-header", b"BM" + struct.pack("<IHHI", 32, 0, 0, 26) + struct.pack("<IHHHH", 12, 1, 1, 1, 24) + b"\0" * 6)
write("bmp", "32-bit", bmp(2, 1, [b"\1\2\3\4\5\6\7\x08"], bits=32))
write("bmp", "height-int-min", bmp(1, -2147483648, []))
write("bmp", "huge-width", bmp(0x7FFFFFFF, 1, rows_of(1, 1)))
write("bmp", "offset-past-end", bmp(1, 1, rows_of(1, 1), offset=4000)[:80])
with open(os.path.join(HERE, "..", "data", "odd7x5.bmp"), "rb") as f:
    write("bmp", "odd7x5", f.read())
with open(os.path.join(HERE, "..", "data", "truncated.bmp"), "rb") as f:
    write("bmp", "truncated", f.read())


# --- usb_layer: header, devices, operations -------------------------------------
SUPPORTED = [0, 1, 2, 3]  # indexes into the fuzzer's ID table; 4..7 are not supported


def device(ids=0, inp=9, out=9, flags=0, detail=0):
    return struct.pack("<BHHB", ids, inp, out, flags | detail << 4)


def scenario(flags, devices, ops):
    return bytes([flags, len(devices)]) + b"".join(devices) + b"".join(ops)


def i8(v):
    return struct.pack("<b", v)


OPEN, CLOSE = b"\0", b"\1"


def write_op(unit, port, value):
    return b"\2" + i8(unit) + i8(port) + struct.pack("<h", value)


def read_op(unit, port, answer_at=1, fail_from=0, fail_count=0, unplug_at=0, seed=0, noisy=0):
    return b"\3" + i8(unit) + i8(port) + bytes([answer_at, fail_from, fail_count, unplug_at, seed, noisy])


def unplug(d):
    return b"\4" + bytes([d])


def plug(d):
    return b"\5" + bytes([d])


def lengths(d, inp, out):
    return b"\6" + bytes([d]) + struct.pack("<HH", inp, out)


def ids(unit):
    return b"\7" + i8(unit)


write("usb_layer", "one-unit-read-write", scenario(0, [device()], [
    OPEN, write_op(0, 1, 253), read_op(0, 0, 1), read_op(0, 0, 2, seed=9), ids(0), ids(1), CLOSE]))
write("usb_layer", "poll-boundaries", scenario(0, [device(1, 12, 10)], [
    OPEN, read_op(0, 0, 100), read_op(0, 0, 101), read_op(0, 0, 0), read_op(0, 0, 0, seed=3, noisy=1),
    read_op(0, 1, 60, fail_from=1, fail_count=50), read_op(0, 0, 1, fail_from=1, fail_count=255), CLOSE]))
write("usb_layer", "unplugged-mid-way", scenario(0, [device(0), device(2, 8, 8)], [
    OPEN, read_op(1, 0, 30, unplug_at=5), write_op(1, 1, 1), write_op(0, 1, 2), unplug(0), read_op(0, 0, 1),
    OPEN, plug(0), plug(1), CLOSE, OPEN, read_op(1, 0, 1), CLOSE]))
write("usb_layer", "sixty-six-units", scenario(0, [device(i % 4) for i in range(66)], [
    OPEN, ids(64), ids(65), write_op(64, 1, 7), read_op(64, 0, 2), CLOSE]))
write("usb_layer", "report-lengths", scenario(0, [
    device(0, 7, 9), device(0, 9, 7), device(0, 131, 9), device(0, 9, 131), device(0, 0, 0),
    device(0, 65535, 65535), device(3, 8, 8), device(2, 130, 130), device(1, 9, 65)], [
    OPEN, write_op(0, 1, 1), write_op(1, 1, 1), read_op(2, 0, 1), lengths(7, 131, 9), lengths(6, 0, 65535),
    write_op(1, 1, 1), read_op(0, 0, 1), read_op(1, 0, 1), lengths(6, 8, 8), read_op(0, 0, 1), CLOSE]))
write("usb_layer", "detail-records", scenario(32, [
    device(0, detail=d) for d in range(8)] + [device(4), device(0, flags=1), device(0, flags=2),
                                              device(0, flags=4), device(0, flags=8)], [
    OPEN, ids(0), ids(1), ids(2), read_op(2, 0, 1), CLOSE]))
write("usb_layer", "no-hid-library", scenario(1, [device()], [OPEN, OPEN, write_op(0, 1, 1), CLOSE]))
write("usb_layer", "no-setupapi-then-retry", scenario(2, [device()], [OPEN, read_op(0, 0, 1), OPEN, CLOSE]))
write("usb_layer", "missing-entry-points", scenario(12, [device()], [OPEN, CLOSE, OPEN]))
write("usb_layer", "class-query-fails", scenario(16, [device()], [OPEN, OPEN, read_op(0, 0, 1), CLOSE]))


# --- frame_edit: frame, stored region, kernel, origin, seed, events --------------
def frame_seed(w, h, region, kernel=3, origin=(2, 72), seed=1, events=()):
    head = struct.pack("<HHiiiiBBBB", w - 1, h - 1, *region, kernel, origin[0], origin[1], seed)
    body = b""
    for event in events:
        kind = {"down": 0, "move": 1, "up": 2}[event[0]]
        if event[1] == "near":  # mode 1: point of the region (0..8), offsets
            body += struct.pack("<BBbb", kind + 3, *event[2:])
        else:  # mode 0: the lParam of a position relative to the picture
            x, y = event[1:]
            lparam = ((y + origin[1]) & 0xFFFF) << 16 | ((x + origin[0]) & 0xFFFF)
            body += struct.pack("<BI", kind, lparam)
    return head + body


def drag(fx, fy, tx, ty):
    return [("move", fx, fy), ("down", fx, fy), ("move", (fx + tx) // 2, (fy + ty) // 2), ("move", tx, ty),
            ("up", tx, ty)]


write("frame_edit", "move-and-corners-640x480", frame_seed(640, 480, (100, 100, 60, 60), events=(
    drag(130, 130, 400, 300) + drag(370, 270, 5000, -3000) + drag(580, 0, 600, 470) + drag(580, 470, 10, 10))))
write("frame_edit", "every-handle-320x240", frame_seed(320, 240, (10, 10, 60, 60), kernel=0, events=(
    drag(40, 10, 40, 200) + drag(70, 40, 0, 40) + drag(40, 70, 40, -50) + drag(10, 40, 300, 40) +
    drag(10, 70, 319, 0) + drag(70, 10, -1, 239))))
write("frame_edit", "extreme-stored-region", frame_seed(160, 120, (2147483647, -2147483648, 2147483647, 2147483647),
                                                       kernel=1, events=drag(80, 60, 32767, -32768)))
write("frame_edit", "outside-window-16-bit", frame_seed(640, 480, (0, 0, 640, 480), kernel=2, origin=(255, 255),
                                                       events=drag(320, 240, -300, -300) + drag(0, 0, 32000, 32000)))
write("frame_edit", "stored-inside-measured-as-is", frame_seed(64, 48, (3, 4, 5, 6), seed=7))
write("frame_edit", "near-each-handle-100x80", frame_seed(100, 80, (20, 20, 30, 30), events=[
    e for point in range(9) for e in (("move", "near", point, 1, -1), ("down", "near", point, 1, -1),
                                      ("move", "near", point, -40, 35), ("up", "near", point, 0, 0))]))
write("frame_edit", "narrow-frame-drag-outward-9x480", frame_seed(9, 480, (0, 0, 60, 60), kernel=0, events=(
    drag(9, 30, 50, 30) + drag(5, 60, 5, 400) + drag(0, 0, -20, -20))))
write("frame_edit", "one-pixel-frame", frame_seed(1, 1, (5, 5, 0, 0), events=drag(1, 1, -3, -3) + drag(0, 0, 9, 9)))
# The bottom-right handle of the whole 8 x 6 frame dragged inwards once made
# the region 10 x 10, past the frame.
write("frame_edit", "regression-narrow-frame-drag-inward-8x6",
      frame_seed(8, 6, (0, 0, 60, 60), events=drag(11, 8, 5, 5)))
