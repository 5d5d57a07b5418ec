#!/bin/sh
# The protected-mode part runs wherever it is loaded without being
# relocated: refuse a link that left any relocation or a dynamic loader.
set -eu
part=$1
relocs=$(readelf -rW "$part")
if ! printf '%s\n' "$relocs" | grep -q 'There are no relocations in this file'; then
  echo "$part: the protected-mode part carries relocations:" >&2
  printf '%s\n' "$relocs" >&2
  exit 1
fi
if readelf -lW "$part" | grep -q 'INTERP'; then
  echo "$part: the protected-mode part asks for a dynamic loader" >&2
  exit 1
fi
if objdump -h "$part" | grep -Eq ' \.(rel|rela)\.'; then
  echo "$part: the protected-mode part has relocation sections" >&2
  exit 1
fi
