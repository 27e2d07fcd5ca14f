#!/usr/bin/env bash
# The layer check (scripts/layers): src/ as it is passes, and so does a
# scratch copy of src/ with one include added that points down, however it is
# written; a copy with one include added that points up fails, naming the
# file and the line, however the include is disguised.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=$root/scripts/layers

"$check" || { echo "FAIL: src/ does not pass the layer check" >&2; exit 1; }

# Each row: up or down, the file of src/ that gets the line (made when it does
# not exist), and the line.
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
for row in "${rows[@]}"; do
    IFS='|' read -r expected file line <<<"$row"
    # The copy as src/ is, but for this row's line.
    target=$scratch/src/$file
    mkdir -p "$(dirname "$target")"
    if [ -f "$root/src/$file" ]; then cp "$root/src/$file" "$target"; else : >"$target"; fi
    printf '%s\n' "$line" >>"$target"
    output=$("$check" "$scratch/src" 2>&1)
    status=$?
    if [ -f "$root/src/$file" ]; then cp "$root/src/$file" "$target"; else rm -f "$target"; fi
    if [ "$expected" = up ]; then
        if [ $status -eq 1 ] && grep -q -F "src/$file:" <<<"$output"; then
            echo "ok: fails: src/$file: $line"
        else
            echo "FAIL: the check let through src/$file: $line (status $status)" >&2
            failed=1
        fi
    else
        if [ $status -eq 0 ]; then
            echo "ok: passes: src/$file: $line"
        else
            echo "FAIL: the check refused src/$file: $line (status $status)" >&2
            echo "$output" >&2
            failed=1
        fi
    fi
done
[ $failed -eq 0 ] || exit 1
echo "PASS: the layer check fails on every disguised include that points up and on none that points down"
