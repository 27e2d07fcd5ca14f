#!/usr/bin/env bash
# The layer check (scripts/layers): src/ as it is passes, and so does a
# scratch copy of src/ with one include added that points down, however it is
# written; a copy with one include added that points up fails, naming the
# file and the line, however the include is disguised.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=$root/scripts/layers

"$check" || { echo "FAIL: src/ does not pass the layer check" >&2; exit 1; }

# Each row: up or down, then one or two pairs of a file of src/ and its line:
# the line is added to the file (made when it does not exist), or, written
# "->TARGET", the file is made a link to TARGET. A row that fails must name
# its first file.
bom=$'\xef\xbb\xbf'
rows=(
    'up|memory/memorylimit.cpp|#include <app/tapplication.h>'
    'up|graphics/tpicture.cpp|  #  include "controls/tform.h"'
    'up|graphics/tpicture.cpp|#include"controls/tform.h"'
    $'up|base/exception.h|#\tinclude\t<memory/memorypolicy.h>'
    'up|controls/tlabel.cpp|#include "../app/errorreport.h"'
    'up|controls/tform.cpp|#include "graphics/../app/tapplication.h"'
    'up|graphics/tpicture.h|#include "./../controls/tform.h"'
    'up|memory/detail/pool.h|#include "graphics/tpicture.h"'
    'up|memory/detail/pool.h|#include "../../graphics/tpicture.h"'
    'up|app/tapplication.cpp|#include "unit1.h"'
    'up|app/errorbox.cpp|#include "../unit1.h"'
    'up|unit1.h|#include "main.cpp"'
    'up|controls/tcontrol.h|#include HELMO_HEADER'
    'up|graphics/tpicture.cpp|%:include "controls/tform.h"'
    'up|graphics/tpicture.cpp|#/**/include "controls/tform.h"'
    'up|graphics/tpicture.cpp|/* the form */ #include "controls/tform.h"'
    'up|graphics/tpicture.cpp|#\\\ninclude "controls/tform.h"'
    'up|graphics/tpicture.cpp|#import "controls/tform.h"'
    "up|graphics/bom.h|${bom}#include \"controls/tform.h\""
    'up|graphics/relay.inl|#include "../app/errorbox.h"|graphics/tpicture.cpp|#include "relay.inl"'
    'up|graphics/tpicture.cpp|#include "graphics/view.h"|graphics/view.h|->../controls/tform.h'
    'up|graphics/tpicture.cpp|#include "graphics/up/tform.h"|graphics/up|->../controls'
    'down|graphics/tpicture.cpp|#include "graphics/down.h"|graphics/down.h|->../base/exception.h'
    'down|graphics/tpicture.cpp|#if 0\n#include "controls/tform.h"\n#endif'
    'down|memory/memorylimit.cpp|#include <base/exception.h>'
    'down|graphics/tpicture.cpp|  #  include "../memory/memorypolicy.h"'
    'down|controls/tform.cpp|#include "tlabel.h"'
    'down|memory/detail/pool.h|#include "../../base/exception.h"'
    'down|memory/detail/pool.h|#include "../picturememory.h"'
    'down|app/tapplication.cpp|#include <QString>'
    'down|main.cpp|#include "unit1.h"'
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R "$root/src" "$scratch/src"
failed=0
# Puts a row's change into the copy, or takes it out again.
change() {
    local file=$1 line=$2 target=$scratch/src/$1
    mkdir -p "$(dirname "$target")"
    rm -f "$target"
    if [[ $line == "->"* ]]; then
        ln -s "${line#->}" "$target"
    else
        if [ -f "$root/src/$file" ]; then cp "$root/src/$file" "$target"; fi
        printf '%b\n' "$line" >>"$target"
    fi
}
restore() {
    local target=$scratch/src/$1
    rm -f "$target"
    if [ -f "$root/src/$1" ]; then cp "$root/src/$1" "$target"; fi
}
for row in "${rows[@]}"; do
    IFS='|' read -r expected file line file2 line2 <<<"$row"
    change "$file" "$line"
    [ -z "$file2" ] || change "$file2" "$line2"
    output=$("$check" "$scratch/src" 2>&1)
    status=$?
    restore "$file"
    [ -z "$file2" ] || restore "$file2"
    if [ "$expected" = up ]; then
        if [ $status -eq 1 ] && grep -q -F "src/$file:" <<<"$output"; then
            echo "ok: fails: src/$file: $line${file2:+ | src/$file2: $line2}"
        else
            echo "FAIL: the check let through src/$file: $line${file2:+ | src/$file2: $line2} (status $status)" >&2
            echo "$output" >&2
            failed=1
        fi
    else
        if [ $status -eq 0 ]; then
            echo "ok: passes: src/$file: $line${file2:+ | src/$file2: $line2}"
        else
            echo "FAIL: the check refused src/$file: $line (status $status)" >&2
            echo "$output" >&2
            failed=1
        fi
    fi
done
[ $failed -eq 0 ] || exit 1
echo "PASS: the layer check fails on every disguised include that points up and on none that points down"
