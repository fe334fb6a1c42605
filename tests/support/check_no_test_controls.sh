#!/usr/bin/env bash
# The product holds no test control: no source outside testing/ includes one of its headers, and
# the shared library and the tool define no tavi::testing symbol.
# check_no_test_controls.sh SRC_DIR BINARY...
set -eu
src=$1
shift
status=0
found=$(grep -rlE '#include "platform/posix/testing/' "$src" --include='*.cpp' --include='*.h' |
  grep -v '/platform/posix/testing/' || true)
if [ -n "$found" ]; then
  echo "product sources that include a test control header:"
  echo "$found"
  status=1
fi
for binary in "$@"; do
  symbols=$(nm -C "$binary" | grep -c 'tavi::testing::' || true)
  if [ "$symbols" != 0 ]; then
    echo "$binary defines $symbols tavi::testing symbols:"
    nm -C "$binary" | grep 'tavi::testing::' | head -5
    status=1
  fi
done
[ $status = 0 ] && echo "no test controls in the product ($# binaries)"
exit $status
