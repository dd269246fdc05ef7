"""Hostile packages made quickly: a deflate bomb of zeros written without compressing gigabytes,
and an archive of tens of thousands of entries."""

import struct
import zlib

ZIP64_LIMIT = 0xFFFFFFFF
CHUNK = 1 << 20


def _gf2_times(matrix, vector):
    total = 0
    row = 0
    while vector:
        if vector & 1:
            total ^= matrix[row]
        vector >>= 1
        row += 1
    return total


def _gf2_square(matrix):
    return [_gf2_times(matrix, matrix[row]) for row in range(32)]


def crc32_combine(crc1, crc2, length2):
    """CRC-32 of A followed by B from the CRCs of A and B and the length of B (zlib's way)."""
    if length2 == 0:
        return crc1
    odd = [0xEDB88320] + [1 << row for row in range(31)]
    even = _gf2_square(odd)
    odd = _gf2_square(even)
    while True:
        even = _gf2_square(odd)
        if length2 & 1:
            crc1 = _gf2_times(even, crc1)
        length2 >>= 1
        if not length2:
            break
        odd = _gf2_square(even)
        if length2 & 1:
            crc1 = _gf2_times(odd, crc1)
        length2 >>= 1
        if not length2:
            break
    return crc1 ^ crc2


def _repeated_crc(unit_crc, unit_length, count):
    """CRC-32 of one unit repeated count times."""
    result, result_length = 0, 0
    power_crc, power_length = unit_crc, unit_length
    while count:
        if count & 1:
            result = crc32_combine(result, power_crc, power_length) if result_length \
                else power_crc
            result_length += power_length
        power_crc = crc32_combine(power_crc, power_crc, power_length)
        power_length *= 2
        count >>= 1
    return result


def _zeros_stream(chunks):
    """A raw deflate stream of chunks MiB of zeros, built from one compressed MiB repeated:
    a full flush resets the compressor, so every MiB compresses to the same bytes."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    unit = compressor.compress(bytes(CHUNK)) + compressor.flush(zlib.Z_FULL_FLUSH)
    again = compressor.compress(bytes(CHUNK)) + compressor.flush(zlib.Z_FULL_FLUSH)
    assert again == unit, "a full flush did not reset the compressor"
    return unit, compressor.flush(zlib.Z_FINISH)


def _local_header(name, method, crc, compressed, size):
    encoded = name.encode()
    big = compressed >= ZIP64_LIMIT or size >= ZIP64_LIMIT
    extra = struct.pack("<HHQQ", 1, 16, size, compressed) if big else b""
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if big else 20, 0x0800, method, 0,
                         0x21, crc, ZIP64_LIMIT if big else compressed,
                         ZIP64_LIMIT if big else size, len(encoded), len(extra))
    return header + encoded + extra


def _central_header(name, method, crc, compressed, size, offset):
    encoded = name.encode()
    big = compressed >= ZIP64_LIMIT or size >= ZIP64_LIMIT
    extra = struct.pack("<HHQQ", 1, 16, size, compressed) if big else b""
    header = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 45, 45 if big else 20,
                         0x0800, method, 0, 0x21, crc, ZIP64_LIMIT if big else compressed,
                         ZIP64_LIMIT if big else size, len(encoded), len(extra), 0, 0, 0,
                         0o100644 << 16, offset)
    return header + encoded + extra


def write_zeros_bomb(path, zero_bytes, files):
    """An archive holding the small files (name -> bytes, stored) and "data/zeros.bin":
    zero_bytes (a whole number of MiB) of zeros, deflated to about a thousandth."""
    chunks = zero_bytes // CHUNK
    assert chunks * CHUNK == zero_bytes
    unit, tail = _zeros_stream(chunks)
    central = []
    with open(path, "wb") as out:
        for name, content in files.items():
            crc = zlib.crc32(content)
            central.append(_central_header(name, 0, crc, len(content), len(content),
                                           out.tell()))
            out.write(_local_header(name, 0, crc, len(content), len(content)))
            out.write(content)
        name = "data/zeros.bin"
        crc = _repeated_crc(zlib.crc32(bytes(CHUNK)), CHUNK, chunks)
        compressed = len(unit) * chunks + len(tail)
        central.append(_central_header(name, 8, crc, compressed, zero_bytes, out.tell()))
        out.write(_local_header(name, 8, crc, compressed, zero_bytes))
        for _ in range(chunks):
            out.write(unit)
        out.write(tail)
        directory_offset = out.tell()
        for header in central:
            out.write(header)
        directory_size = out.tell() - directory_offset
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central),
                              directory_size, directory_offset, 0))


def write_many_entries(path, count, files):
    """An archive of the files (name -> bytes) and count small stored entries spread over
    folders of a thousand ("many/NNN/NNNNNN.txt"). Past 65535 entries the end of the central
    directory takes ZIP64's records."""
    entries = list(files.items()) + [(f"many/{index // 1000:03}/{index:06}.txt",
                                      f"{index}\n".encode()) for index in range(count)]
    local = bytearray()
    central = bytearray()
    for name, content in entries:
        crc = zlib.crc32(content)
        central += _central_header(name, 0, crc, len(content), len(content), len(local))
        local += _local_header(name, 0, crc, len(content), len(content))
        local += content
    with open(path, "wb") as out:
        out.write(local)
        out.write(central)
        total = len(entries)
        if total > 0xFFFF:
            record_offset = len(local) + len(central)
            out.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, (3 << 8) | 45, 45, 0, 0,
                                  total, total, len(central), len(local)))
            out.write(struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1))
        short = min(total, 0xFFFF)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, short, short, len(central),
                              len(local), 0))
