"""Writes the internal header's checksum pair of a LoROM image in place."""
import sys

HEADER = 0x7FC0


def main(path):
    with open(path, "rb") as f:
        rom = bytearray(f.read())
    # The pair always adds bytes FF FF 00 00 to the sum, whatever its value.
    rom[HEADER + 0x1C:HEADER + 0x20] = b"\xff\xff\x00\x00"
    checksum = sum(rom) & 0xFFFF
    rom[HEADER + 0x1C:HEADER + 0x20] = (checksum ^ 0xFFFF).to_bytes(2, "little") + checksum.to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(rom)


if __name__ == "__main__":
    main(sys.argv[1])
