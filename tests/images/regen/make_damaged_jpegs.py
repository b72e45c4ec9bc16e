"""Re-create the damaged JPEGs in jpeg/broken/: one photo of this corpus, hurt inside its scan data
in one way each, so that a decoder loses its place and completes the picture with made-up pixels.

Run from the corpus root:   python3 regen/make_damaged_jpegs.py [MOZJPEG_BIN]
The outputs are reproducible byte for byte (fixed seeds). The file with restart markers and the
progressive source come from mozjpeg's jpegtran (MOZJPEG_BIN, default ~/.cache/minkpix/mozjpeg-3.2/bin).
Each output is checked to be flagged by jpeginfo -c and warned about by djpeg.
"""
import os, random, subprocess, sys

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser('~/.cache/minkpix/mozjpeg-3.2/bin')
SOURCE = 'jpeg/goimage_video-001_baseline_444.jpg'
PROGRESSIVE = 'jpeg/goimage_video-001_progressive_444.jpg'


def segments(data):
    """(marker, start, end) of every marker segment up to EOI; a scan's end includes its data."""
    out, pos = [], 2
    while pos < len(data):
        assert data[pos] == 0xFF
        code = data[pos + 1]
        if code == 0xD9:
            out.append((code, pos, pos + 2))
            break
        end = pos + 2 + (data[pos + 2] << 8 | data[pos + 3])
        if code == 0xDA:  # entropy-coded data runs to the next marker that is not a stuffed byte or RSTn
            while not (data[end] == 0xFF and data[end + 1] != 0 and not 0xD0 <= data[end + 1] <= 0xD7):
                end += 1
        out.append((code, pos, end))
        pos = end
    return out


def first_scan_data(data):
    """Start and end of the first scan's entropy-coded data."""
    for code, start, end in segments(data):
        if code == 0xDA:
            return start + 2 + (data[start + 2] << 8 | data[start + 3]), end
    raise SystemExit('no scan')


def safe_byte(b):
    # No 0xFF: a marker would be a different kind of damage.
    return b if b != 0xFF else 0xFE


def random_bytes(data):
    lo, hi = first_scan_data(data)
    at = (lo + hi) // 2
    rng = random.Random(3)
    out = bytearray(data)
    for i in range(64):
        if out[at + i - 1] != 0xFF:
            out[at + i] = safe_byte(rng.randrange(256))
    return bytes(out)


def zero_bytes(data):
    lo, hi = first_scan_data(data)
    at = lo + (hi - lo) // 3
    assert hi - at > 4096 + 16
    out = bytearray(data)
    out[at:at + 4096] = bytes(4096)
    return bytes(out)


def flipped_bits(data):
    lo, hi = first_scan_data(data)
    rng = random.Random(40)
    out = bytearray(data)
    flipped = 0
    while flipped < 40:
        at = rng.randrange(lo + 16, hi - 16)
        if out[at] == 0xFF or out[at - 1] == 0xFF:
            continue
        b = out[at] ^ (1 << rng.randrange(8))
        if b == 0xFF:
            continue
        out[at] = b
        flipped += 1
    return bytes(out)


def rst_inserted(data):
    lo, hi = first_scan_data(data)
    at = (lo + hi) // 2
    while data[at - 1] == 0xFF:
        at += 1
    return data[:at] + b'\xff\xd3' + data[at:]


def bad_huffman_code(data):
    # Stuffed 0xFF bytes are runs of one bits, longer than any Huffman code.
    lo, hi = first_scan_data(data)
    at = (lo + hi) // 2
    while data[at - 1] == 0xFF:
        at += 1
    return data[:at] + b'\xff\x00' * 8 + data[at + 16:]


def lost_sync(_data):
    # One restart marker per MCU row, then the fourth one numbered wrongly.
    data = subprocess.run([os.path.join(BIN, 'jpegtran'), '-revert', '-optimize', '-restart', '1', SOURCE],
                          check=True, capture_output=True).stdout
    lo, hi = first_scan_data(data)
    seen, at = 0, lo
    while True:
        if data[at] == 0xFF and 0xD0 <= data[at + 1] <= 0xD7:
            seen += 1
            if seen == 4:
                break
        at += 1
    out = bytearray(data)
    out[at + 1] = 0xD0 + (out[at + 1] - 0xD0 + 3) % 8
    return bytes(out)


def first_scan_dropped(_data):
    # A progressive file whose first scan (the DC coefficients) is missing: the AC scans refine
    # coefficients no scan has started.
    data = open(PROGRESSIVE, 'rb').read()
    scans = [(s, e) for code, s, e in segments(data) if code == 0xDA]
    s, e = scans[0]
    return data[:s] + data[e:]


CASES = [
    ('jpeg/broken/generated_damaged_random_bytes.jpg', random_bytes, '64 bytes in the middle of the scan data replaced by seeded random bytes (0xFF as 0xFE)'),
    ('jpeg/broken/generated_damaged_zero_bytes.jpg', zero_bytes, '4096 bytes of the scan data, a third in, set to zero'),
    ('jpeg/broken/generated_damaged_flipped_bits.jpg', flipped_bits, '40 seeded bits of the scan data flipped (never making 0xFF)'),
    ('jpeg/broken/generated_damaged_rst_inserted.jpg', rst_inserted, 'an RST3 marker inserted in the middle of the scan data of a file without restart interval'),
    ('jpeg/broken/generated_damaged_bad_huffman_code.jpg', bad_huffman_code, '16 bytes in the middle of the scan data replaced by 8 stuffed 0xFF bytes (all-one bits, no valid code)'),
    ('jpeg/broken/generated_damaged_lost_sync.jpg', lost_sync, 'jpegtran -revert -optimize -restart 1 (mozjpeg 3.2), then the fourth RST marker renumbered'),
    ('jpeg/broken/generated_damaged_first_scan_dropped.jpg', first_scan_dropped, 'from jpeg/goimage_video-001_progressive_444.jpg: its first scan (DC) removed'),
]


def main():
    source = open(SOURCE, 'rb').read()
    os.makedirs('jpeg/broken', exist_ok=True)
    for path, make, how in CASES:
        out = make(source)
        with open(path, 'wb') as f:
            f.write(out)
        info = subprocess.run(['jpeginfo', '-c', path], capture_output=True, text=True).stdout.strip()
        warn = subprocess.run([os.path.join(BIN, 'djpeg'), path], capture_output=True).stderr.decode().strip()
        assert 'OK' not in info.split()[-1:], (path, info)
        assert warn, (path, 'djpeg gave no warning')
        print('%s\t%d\t%s\tjpeginfo: %s\tdjpeg: %s' % (path, len(out), how, info.split('  ')[-1], warn.replace('\n', ' | ')))


if __name__ == '__main__':
    main()
